// The console report, followed by a summary that gives every figure as a
// ratio to memcpy of the same bytes and to its peer, and checks the targets
// on the largest image. Ratios are speed ratios: above 1 is faster.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench
{
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    // Seconds per iteration by size ("6000/4000") and by benchmark name.
    std::map<std::string, std::map<std::string, double>> m_seconds;
    std::map<std::string, double> m_bytes;
    std::vector<std::string> m_sizes;
};
} // namespace bench
