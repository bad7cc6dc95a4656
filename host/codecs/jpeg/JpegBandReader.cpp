/*
 * Splits a baseline JPEG into bands of MCU rows and decodes them on several threads, giving up
 * with false where the file does not fit the scheme. PlanOf decides from the header alone whether
 * bands pay. ReadJpegInBands then checks the header bytes and goes one of two ways, by restart
 * intervals or without them. Between restarts, a band's codes are walked first, then the band is
 * rebuilt as a file of its own and decoded into its part of the shared rows. After false, rows may
 * already hold some bands, so the caller must decode the whole image again.
 */
#include "JpegBandReader.h"

#include "JpegBandDecoder.h"
#include "JpegMcuIndex.h"
#include "JpegScanBandReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Where the intervals of a band of MCU rows lie in a file with restarts
// every interval MCUs.
struct BandIntervals
{
    std::size_t from; // the first one's first byte
    std::size_t to;   // the marker after the last one
    std::uint64_t mcus;
};

BandIntervals IntervalsOf(const BandReadJob& job, const ScanLayout& layout, unsigned interval,
                          const BandSpan& span)
{
    const std::uint64_t mcus = std::uint64_t{job.grid.width} * job.grid.rows;
    // Rounded down here and up at i1, so the intervals cover the span. For the last row of 1000
    // MCUs, 100 to a row, with interval 300, the span 9 to 10 gives i0 = 3, i1 = 4 and min(1000,
    // 1200) - 900 = 100 MCUs.
    const std::size_t i0 =
        static_cast<std::size_t>(std::uint64_t{span.first} * job.grid.width / interval);
    const std::uint64_t endMcu = std::min(mcus, std::uint64_t{span.end} * job.grid.width);
    const std::size_t i1 = static_cast<std::size_t>((endMcu + interval - 1) / interval);
    return BandIntervals{layout.IntervalStart(i0), layout.IntervalEnd(i1 - 1),
                         std::min(mcus, std::uint64_t{i1} * interval) -
                             std::uint64_t{i0} * interval};
}

// The band's intervals as a file of its own.
void BandFile(const BandReadJob& job, const unsigned char* file, const ScanLayout& layout,
              const BandSpan& span, const BandIntervals& intervals, std::vector<unsigned char>& out)
{
    PutBandHeader(file, layout, DecodedHeight(job, span), out);
    out.insert(out.end(), file + intervals.from, file + intervals.to);
    // A decoder expects the first restart marker of a file to be RST0, whatever number it had in
    // the whole file.
    RenumberRestarts(out.data() + layout.dataStart, intervals.to - intervals.from, 0);
    out.push_back(0xFF);
    out.push_back(0xD9);
}

// MCU rows to a unit of bands: the fewest that hold whole restart
// intervals, or one where the file has none.
unsigned IntervalOf(const jpeg_decompress_struct& cinfo, const McuGrid& grid)
{
    // Counted in MCUs; without restarts a full row stands in for the interval.
    return cinfo.restart_interval != 0 ? cinfo.restart_interval : grid.width;
}

BandPlan PlanOf(const jpeg_decompress_struct& cinfo, const BandReadJob& job, unsigned threads,
                std::uint64_t minBandPixels)
{
    if (threads < 2 || cinfo.progressive_mode || cinfo.arith_code ||
        cinfo.comps_in_scan != cinfo.num_components)
    {
        return BandPlan{};
    }
    BandPlan plan =
        PlanBands(job.grid, job.width, IntervalOf(cinfo, job.grid), threads, minBandPixels);
    // Each band but the first and the last decodes a unit more each side.
    if (job.verticalContext && plan.count >= 2 && plan.bandRows < 4 * plan.unitRows)
    {
        // At 3 units a middle band would decode 5, two thirds more than it keeps; from 4 units on
        // the extra is at most half.
        plan.count = 0;
    }
    return plan;
}

bool ReadBetweenRestarts(const jpeg_decompress_struct& cinfo,
                         const std::vector<unsigned char>& file, const BandReadJob& job,
                         const BandPlan& plan, unsigned threads, unsigned char* rows,
                         std::size_t stride)
{
    ScanLayout layout;
    const auto shape = std::make_unique<ScanShape>();
    if (!FindScanLayout(file.data(), file.size(), layout) || !ShapeOf(cinfo, *shape))
    {
        return false;
    }
    const unsigned interval = cinfo.restart_interval;
    const std::uint64_t mcus = std::uint64_t{job.grid.width} * job.grid.rows;
    // Markers stand between intervals, so 1000 MCUs at interval 300 need 4 intervals and 3
    // markers; with another count the interval indexes would not match the MCU positions.
    if (layout.restarts.size() + 1 != (mcus + interval - 1) / interval)
    {
        return false;
    }
    std::string failure;
    return RunBands(
        plan.count, threads,
        [&](std::uint32_t i, std::vector<unsigned char>& scratch, std::string& message)
        {
            const BandSpan span = SpanOf(job, plan, i);
            const BandIntervals intervals = IntervalsOf(job, layout, interval, span);
            // A decoder may read ahead over bytes left in an interval and
            // say nothing: the walk of the intervals' codes does not.
            PlainData plain;
            std::vector<std::size_t> starts;
            if (!UnstuffIntervals(file.data() + intervals.from, intervals.to - intervals.from,
                                  plain, starts) ||
                !IntervalsFillTheirData(*shape, plain, starts, interval, intervals.mcus))
            {
                message = "a restart interval whose codes end before its marker";
                return false;
            }
            std::vector<unsigned char> band;
            BandFile(job, file.data(), layout, span, intervals, band);
            // The kept ranges of different bands do not overlap, so the threads write to rows
            // without a lock.
            return DecodeBandFile(job, band, span, 0, rows, stride, scratch, message);
        },
        failure);
}
} // namespace

bool CanReadInBands(const jpeg_decompress_struct& cinfo, unsigned threads,
                    std::uint64_t minBandPixels)
{
    return PlanOf(cinfo, JobOf(cinfo), threads, minBandPixels).count >= 2;
}

bool ReadJpegInBands(const jpeg_decompress_struct& cinfo, const std::vector<unsigned char>& file,
                     unsigned threads, unsigned char* rows, std::size_t stride,
                     std::uint64_t minBandPixels)
{
    const BandReadJob job = JobOf(cinfo);
    const BandPlan plan = PlanOf(cinfo, job, threads, minBandPixels);
    ScanLayout header;
    if (plan.count < 2 || !FindHeader(file.data(), file.size(), header))
    {
        return false;
    }
    // PutBandHeader overwrites these two bytes, so they must be the height libjpeg read: 0x04 0x38
    // is 1080.
    const std::uint32_t height =
        std::uint32_t{file[header.heightAt]} << 8 | file[header.heightAt + 1];
    if (height != job.height)
    {
        return false;
    }
    return cinfo.restart_interval != 0
               ? ReadBetweenRestarts(cinfo, file, job, plan, threads, rows, stride)
               : ReadWithoutRestarts(cinfo, file, header, job, plan, threads, rows, stride);
}
