#include "JpegBandReader.h"

#include "JpegErrors.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace
{
struct BandReadJob
{
    const unsigned char* file;
    const ScanLayout* layout;
    McuGrid grid;
    std::uint32_t width;
    std::uint32_t height;
    unsigned interval;
    // Upsampling takes chroma rows from the MCU rows above and below.
    bool verticalContext;
    long maxMemory;
};

struct BandState
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
};

// Pixel rows keepFrom to keepTo - 1 of the band (decoded from its first
// row) into rows, the others into scratch.
struct BandRows
{
    std::uint32_t keepFrom;
    std::uint32_t keepTo;
    unsigned char* rows;
    std::size_t stride;
    unsigned char* scratch;
    std::uint32_t width;
};

bool DecodeBand(BandState* s, const std::vector<unsigned char>* data, long maxMemory,
                const BandRows* out)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    jpeg_create_decompress(&s->cinfo);
    s->cinfo.mem->max_memory_to_use = maxMemory;
    jpeg_mem_src(&s->cinfo, data->data(), static_cast<unsigned long>(data->size()));
    s->err.inHeader = true;
    jpeg_read_header(&s->cinfo, TRUE);
    s->err.inHeader = false;
    s->cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&s->cinfo);
    if (s->cinfo.output_width != out->width || s->cinfo.output_components != 3)
    {
        std::strcpy(s->err.message, "a band of unexpected geometry");
        return false;
    }
    while (s->cinfo.output_scanline < s->cinfo.output_height)
    {
        const std::uint32_t y = s->cinfo.output_scanline;
        JSAMPROW row = y >= out->keepFrom && y < out->keepTo
                           ? out->rows + out->stride * (y - out->keepFrom)
                           : out->scratch;
        jpeg_read_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

// The band of MCU rows first to end - 1 as a file of its own.
void BandFile(const BandReadJob& job, std::uint32_t first, std::uint32_t end,
              std::vector<unsigned char>& out)
{
    const ScanLayout& layout = *job.layout;
    const std::uint64_t mcus = std::uint64_t{job.grid.width} * job.grid.rows;
    const std::size_t i0 =
        static_cast<std::size_t>(std::uint64_t{first} * job.grid.width / job.interval);
    const std::uint64_t endMcu = std::min(mcus, std::uint64_t{end} * job.grid.width);
    const std::size_t i1 = static_cast<std::size_t>((endMcu + job.interval - 1) / job.interval);
    const std::size_t from = layout.IntervalStart(i0);
    const std::size_t to = layout.IntervalEnd(i1 - 1);
    out.resize(layout.dataStart + (to - from) + 2);
    std::memcpy(out.data(), job.file, layout.dataStart);
    const std::uint32_t top = first * job.grid.height;
    PutHeight(out.data() + layout.heightAt, std::min(end * job.grid.height, job.height) - top);
    unsigned char* data = out.data() + layout.dataStart;
    std::memcpy(data, job.file + from, to - from);
    RenumberRestarts(data, to - from, 0);
    out[out.size() - 2] = 0xFF;
    out[out.size() - 1] = 0xD9;
}

BandReadJob JobOf(const jpeg_decompress_struct& cinfo)
{
    BandReadJob job{};
    job.grid = GridOf(cinfo);
    job.width = cinfo.image_width;
    job.height = cinfo.image_height;
    job.interval = cinfo.restart_interval;
    job.maxMemory = cinfo.mem->max_memory_to_use;
    for (int c = 0; c < cinfo.num_components; ++c)
    {
        job.verticalContext = job.verticalContext || cinfo.comp_info[c].v_samp_factor * 8 !=
                                                         static_cast<int>(job.grid.height);
    }
    return job;
}

BandPlan PlanOf(const jpeg_decompress_struct& cinfo, const BandReadJob& job, unsigned threads,
                std::uint64_t minBandPixels)
{
    if (threads < 2 || cinfo.progressive_mode || cinfo.arith_code || cinfo.restart_interval == 0 ||
        cinfo.comps_in_scan != cinfo.num_components)
    {
        return BandPlan{};
    }
    BandPlan plan = PlanBands(job.grid, job.width, job.interval, threads, minBandPixels);
    // Each band but the first and the last decodes a unit more each side.
    if (job.verticalContext && plan.count >= 2 && plan.bandRows < 4 * plan.unitRows)
    {
        plan.count = 0;
    }
    return plan;
}

bool ReadBands(const BandReadJob& job, const BandPlan& plan, unsigned threads, unsigned char* rows,
               std::size_t stride)
{
    const std::uint32_t overlap = job.verticalContext ? plan.unitRows : 0;
    std::string failure;
    return RunBands(
        plan.count, threads,
        [&](std::uint32_t i, std::vector<unsigned char>& scratch, std::string& message)
        {
            const std::uint32_t keepFirst = i * plan.bandRows;
            const std::uint32_t keepEnd = std::min(job.grid.rows, keepFirst + plan.bandRows);
            const std::uint32_t first = keepFirst > overlap ? keepFirst - overlap : 0;
            const std::uint32_t end = std::min(job.grid.rows, keepEnd + overlap);
            std::vector<unsigned char> file;
            BandFile(job, first, end, file);
            scratch.resize(std::size_t{job.width} * 3);
            const std::uint32_t top = keepFirst * job.grid.height;
            const BandRows out{top - first * job.grid.height,
                               std::min(keepEnd * job.grid.height, job.height) -
                                   first * job.grid.height,
                               rows + stride * top,
                               stride,
                               scratch.data(),
                               job.width};
            BandState state{};
            InitErrors(&state.err);
            state.cinfo.err = &state.err.pub;
            const bool done = DecodeBand(&state, &file, job.maxMemory, &out);
            jpeg_destroy_decompress(&state.cinfo);
            if (!done)
            {
                message = state.err.message;
            }
            return done;
        },
        failure);
}
} // namespace

McuGrid GridOf(const jpeg_decompress_struct& cinfo)
{
    int h = 1;
    int v = 1;
    for (int c = 0; c < cinfo.num_components && cinfo.num_components > 1; ++c)
    {
        h = std::max(h, cinfo.comp_info[c].h_samp_factor);
        v = std::max(v, cinfo.comp_info[c].v_samp_factor);
    }
    // One component is a scan of blocks, whatever its sampling factors.
    McuGrid grid;
    grid.width = (cinfo.image_width + 8 * h - 1) / (8 * h);
    grid.rows = (cinfo.image_height + 8 * v - 1) / (8 * v);
    grid.height = static_cast<std::uint32_t>(8 * v);
    return grid;
}

bool CanReadInBands(const jpeg_decompress_struct& cinfo, unsigned threads,
                    std::uint64_t minBandPixels)
{
    return PlanOf(cinfo, JobOf(cinfo), threads, minBandPixels).count >= 2;
}

bool ReadJpegInBands(const jpeg_decompress_struct& cinfo, const std::vector<unsigned char>& file,
                     unsigned threads, unsigned char* rows, std::size_t stride,
                     std::uint64_t minBandPixels)
{
    BandReadJob job = JobOf(cinfo);
    const BandPlan plan = PlanOf(cinfo, job, threads, minBandPixels);
    ScanLayout layout;
    if (plan.count < 2 || !FindScanLayout(file.data(), file.size(), layout))
    {
        return false;
    }
    const std::uint64_t mcus = std::uint64_t{job.grid.width} * job.grid.rows;
    const std::uint32_t height =
        std::uint32_t{file[layout.heightAt]} << 8 | file[layout.heightAt + 1];
    if (height != job.height ||
        layout.restarts.size() + 1 != (mcus + job.interval - 1) / job.interval)
    {
        return false;
    }
    job.file = file.data();
    job.layout = &layout;
    return ReadBands(job, plan, threads, rows, stride);
}
