/*
 * Collects seconds per iteration while the benchmarks run, then prints one table per image size
 * and a verdict for each speed target that can be computed. ReportRuns files the accepted runs
 * under a key from SizeName and passes the whole batch on to the console reporter. Finalize reads
 * what those calls stored, so it has to come after them. Benchmarks are found by function name,
 * which must match the strings in kPeers and kTargets exactly.
 */
#include "RatioReporter.h"

#include <algorithm>
#include <cstdio>

namespace bench
{
namespace
{
// The peer each benchmark is compared with.
const std::map<std::string, std::string> kPeers = {
    {"BM_ApplyScalar", "BM_CvAdd"},       {"BM_Apply", "BM_CvAdd"},
    {"BM_AddData", "BM_CvMean"},          {"BM_GetBestColor", "BM_CvMean"},
    {"BM_GetBestColorScan", "BM_CvMean"}, {"BM_SumScalar", "BM_CvMean"},
    {"BM_GetAutoColor", "BM_CvMean"},     {"BM_ColorCorrection", "BM_NewBitmapMemcpy"},
};

struct Target
{
    const char* what;
    const char* name;
    const char* reference;
    // A limit on time is stored as its reciprocal: "<= 1.3 x" becomes 1 / 1.3, about 0.769, and
    // "<= 2 x" becomes 0.5.
    double atLeast;             // speed ratio
    // A size must be spelled as SizeName writes it, since it serves as a key into m_seconds.
    const char* size = nullptr; // "640x480"; null for the largest image
};

const Target kTargets[] = {
    {"Apply >= 0.9 x memcpy", "BM_Apply", "BM_Memcpy", 0.9},
    {"Apply >= 3 x cv::add", "BM_Apply", "BM_CvAdd", 3.0},
    {"GetBestColor (scan) >= 1.5 x cv::mean", "BM_GetBestColorScan", "BM_CvMean", 1.5},
    {"GetBestColor (row sums) >= 1.5 x cv::mean", "BM_GetBestColor", "BM_CvMean", 1.5},
    {"GetAutoColor call >= 2 x cv::mean", "BM_GetAutoColor", "BM_CvMean", 2.0},
    {"GetAutoColor call >= 1 x cv::mean", "BM_GetAutoColor", "BM_CvMean", 1.0, "640x480"},
    {"ColorCorrection call <= 1.3 x new bitmap + memcpy", "BM_ColorCorrection",
     "BM_NewBitmapMemcpy", 1.0 / 1.3},
    {"ColorCorrection call <= 2 x Apply into touched memory", "BM_ColorCorrection", "BM_Apply",
     0.5},
};

// The w and h arguments ("w:6000/h:4000") as "6000x4000".
std::string SizeName(const std::string& args)
{
    // Keeps digits and turns each slash into an x; letters and colons drop out, so "w:640/h:480"
    // gives "640x480".
    std::string size;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] >= '0' && args[i] <= '9')
        {
            size += args[i];
        }
        else if (args[i] == '/')
        {
            size += 'x';
        }
    }
    return size;
}
} // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs)
    {
        // Single runs, or the median of repeated ones, which then replaces
        // the repetitions reported before it.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // Only figures of image bytes have ratios (the report's page has none).
        const auto bytes = run.counters.find("bytes_per_second");
        // Other aggregates, such as mean or stddev, must stay out: they share the function name
        // and would overwrite the stored time.
        if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median) ||
            bytes == run.counters.end())
        {
            continue;
        }
        const std::string size = SizeName(run.run_name.args);
        // Each size is listed once, or Finalize would print its table again.
        if (std::find(m_sizes.begin(), m_sizes.end(), size) == m_sizes.end())
        {
            m_sizes.push_back(size);
        }
        // The adjusted time is in the run's own unit; 10 ms divided by 1000 gives 0.01 s.
        const double seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        m_seconds[size][run.run_name.function_name] = seconds;
        // Rate times time gives back the bytes of one iteration, which Finalize sorts by.
        m_bytes[size] = bytes->second.value * seconds;
    }
    ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    // Smallest image first, whatever order the runs came in.
    std::sort(m_sizes.begin(), m_sizes.end(),
              [this](const std::string& a, const std::string& b)
              { return m_bytes[a] < m_bytes[b]; });
    std::FILE* out = stdout;
    for (const std::string& size : m_sizes)
    {
        const std::map<std::string, double>& seconds = m_seconds[size];
        const auto memcpy = seconds.find("BM_Memcpy");
        std::fprintf(out, "\n%s RGB (%.1f MB)\n", size.c_str(), m_bytes[size] / 1e6);
        std::fprintf(out, "  %-20s %10s %9s %9s %9s  %s\n", "benchmark", "ms", "GB/s", "x memcpy",
                     "x peer", "peer");
        for (const auto& [name, time] : seconds)
        {
            // For example, 72,000,000 bytes in 0.01 s print as 10.000 ms and 7.20 GB/s.
            std::fprintf(out, "  %-20s %10.3f %9.2f", name.c_str(), time * 1e3,
                         m_bytes[size] / time / 1e9);
            if (memcpy != seconds.end())
            {
                std::fprintf(out, " %9.3f", memcpy->second / time);
            }
            const auto peer = kPeers.find(name);
            // The count check comes first because at() throws for a peer that did not run at this
            // size.
            if (peer != kPeers.end() && seconds.count(peer->second) != 0)
            {
                std::fprintf(out, " %9.3f  %s", seconds.at(peer->second) / time,
                             peer->second.c_str());
            }
            std::fprintf(out, "\n");
        }
    }
    // Calling back() on an empty vector is undefined, so leave before it.
    if (m_sizes.empty())
    {
        return;
    }
    const std::string largest = m_sizes.back();
    std::fprintf(out, "\nTargets (on %s unless named):\n", largest.c_str());
    for (const Target& target : kTargets)
    {
        const std::string size = target.size != nullptr ? target.size : largest;
        // A named size that was not run gets an empty map here, and its target is then skipped.
        const std::map<std::string, double>& seconds = m_seconds[size];
        if (seconds.count(target.name) == 0 || seconds.count(target.reference) == 0)
        {
            continue;
        }
        // Reference time over own time: 3 ms against 1 ms gives 3.0.
        const double ratio = seconds.at(target.reference) / seconds.at(target.name);
        const std::string what =
            std::string(target.what) + (target.size != nullptr ? " on " + size : "");
        // A missed target is only printed; nothing is returned to the caller.
        std::fprintf(out, "  %-60s %7.3f (needs %.3f)  %s\n", what.c_str(), ratio, target.atLeast,
                     ratio >= target.atLeast ? "met" : "MISSED");
    }
    std::fflush(out);
}
} // namespace bench
