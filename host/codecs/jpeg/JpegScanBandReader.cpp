/*
 * Decodes one scan on several threads when the file offers no restart markers to split it at. The
 * stuffed bytes are removed once for the whole scan, one search finds the bit where each band
 * edge's MCU starts, and each band is then built as a complete JPEG in memory and decoded into its
 * share of the caller's rows. The bands share the unstuffed data and the start list, which are
 * finished before the bands run.
 */
#include "JpegScanBandReader.h"

#include "JpegLeadIn.h"
#include "JpegMcuIndex.h"

#include <algorithm>
#include <memory>
#include <string>

namespace
{
constexpr unsigned char kEoi = 0xD9;
} // namespace

bool ReadWithoutRestarts(const jpeg_decompress_struct& cinfo,
                         const std::vector<unsigned char>& file, const ScanLayout& layout,
                         const BandReadJob& job, const BandPlan& plan, unsigned threads,
                         unsigned char* rows, std::size_t stride)
{
    PlainData plain;
    std::size_t marker = 0;
    const auto shape = std::make_unique<ScanShape>();
    if (!Unstuff(file.data() + layout.dataStart, file.size() - layout.dataStart, threads, plain,
                 marker) ||
        file[layout.dataStart + marker + 1] != kEoi || !ShapeOf(cinfo, *shape))
    {
        return false;
    }
    std::vector<std::uint64_t> wanted;
    for (std::uint32_t i = 0; i < plan.count; ++i)
    {
        const BandSpan span = SpanOf(job, plan, i);
        for (std::uint32_t row : {span.first, span.end})
        {
            // Row 0 starts at the first bit and needs no search; the image's end is covered by the
            // MCU total added below.
            if (row > 0 && row < job.grid.rows)
            {
                wanted.push_back(std::uint64_t{row} * job.grid.width);
            }
        }
    }
    // The largest number, so it sorts last and starts.back() is the end of the data; the last band
    // finds it as rows x width.
    wanted.push_back(shape->mcus);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // Runs in step with wanted: starts[i] belongs to wanted[i].
    std::vector<McuStart> starts;
    // The MCUs must end in the data's last byte: where the data end early,
    // or go on past them, the decoder of one piece judges the file.
    if (!FindMcuStarts(plain, *shape, wanted, threads, starts) ||
        starts.back().bit > CodedBits(plain) || (starts.back().bit + 7) / 8 < plain.size)
    {
        // An end at bit 81 needs (81 + 7) / 8 = 11 bytes, so a twelfth byte is refused.
        return false;
    }
    // Finds only rows put into wanted; row 0 is not among them, so callers must handle it
    // themselves.
    auto startOf = [&](std::uint32_t row)
    {
        const std::uint64_t mcu = std::uint64_t{row} * job.grid.width;
        return starts[static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), mcu) -
                                               wanted.begin())];
    };
    std::string failure;
    return RunBands(
        plan.count, threads,
        [&](std::uint32_t i, std::vector<unsigned char>& scratch, std::string& message)
        {
            const BandSpan span = SpanOf(job, plan, i);
            // The header's height must count the lead-in's pixel rows too, or the decoder would
            // stop short of the band's last rows.
            const std::uint32_t leadIn = span.first > 0 ? job.grid.height : 0;
            std::vector<unsigned char> band;
            PutBandHeader(file.data(), layout, leadIn + DecodedHeight(job, span), band);
            const McuStart from = span.first > 0 ? startOf(span.first) : McuStart{};
            const std::uint64_t end = startOf(span.end).bit;
            if (!AppendBandData(*shape, job.grid.width, from, end, plain, band))
            {
                message = "the file's Huffman tables lack the codes a band needs";
                return false;
            }
            band.push_back(0xFF);
            band.push_back(kEoi);
            return DecodeBandFile(job, band, span, leadIn, rows, stride, scratch, message);
        },
        failure);
}
