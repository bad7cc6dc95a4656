// vudav_bench: the plug-in's throughput against memcpy and OpenCV, single
// threaded. Run it through `make bench`.
#include "BenchFixtures.h"
#include "kernels/KernelTargets.h"
#include "RatioReporter.h"

#include <opencv2/core.hpp>

int main(int argc, char** argv)
{
    cv::setNumThreads(0); // OpenCV's peers single threaded as well
    benchmark::AddCustomContext("kernel target", kav::ActiveTarget().name);
    bench::RegisterTargetBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
