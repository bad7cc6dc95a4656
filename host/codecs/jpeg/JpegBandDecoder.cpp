/*
 * Decodes one band of a JPEG as if it were a small file, and works out from a libjpeg header how
 * bands are cut. JobOf and GridOf reduce the header to an MCU grid, and SpanOf gives the MCU rows
 * a band keeps and the wider range it decodes. PutBandHeader starts the band's file and
 * DecodeBandFile decodes it with a decompressor state of its own, writing the kept pixel rows
 * straight to their place in the image.
 */
#include "JpegBandDecoder.h"

#include "JpegErrors.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace
{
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
    // libjpeg's errors land here by longjmp, which runs no destructors, so this function takes
    // pointers and holds only plain locals.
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
    // The row pointers below have room for width pixels of 3 bytes, so any other geometry must
    // stop before the first row is read.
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
} // namespace

BandReadJob JobOf(const jpeg_decompress_struct& cinfo)
{
    BandReadJob job{};
    job.grid = GridOf(cinfo);
    job.width = cinfo.image_width;
    job.height = cinfo.image_height;
    job.maxMemory = cinfo.mem->max_memory_to_use;
    for (int c = 0; c < cinfo.num_components; ++c)
    {
        // With 4:2:0, grid.height is 16 while chroma has factor 1, so 8 != 16 sets the flag; with
        // 4:2:2 both sides are 8 and it stays false.
        job.verticalContext = job.verticalContext || cinfo.comp_info[c].v_samp_factor * 8 !=
                                                         static_cast<int>(job.grid.height);
    }
    return job;
}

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
    // Rounded up to whole MCUs: 1000 pixels at h = 2 give (1000 + 15) / 16 = 63.
    grid.width = (cinfo.image_width + 8 * h - 1) / (8 * h);
    grid.rows = (cinfo.image_height + 8 * v - 1) / (8 * v);
    grid.height = static_cast<std::uint32_t>(8 * v);
    return grid;
}

bool ShapeOf(const jpeg_decompress_struct& cinfo, ScanShape& shape)
{
    const McuGrid grid = GridOf(cinfo);
    shape.components = static_cast<unsigned>(cinfo.comps_in_scan);
    shape.mcus = std::uint64_t{grid.width} * grid.rows;
    for (int i = 0; i < cinfo.comps_in_scan; ++i)
    {
        const jpeg_component_info* c = cinfo.cur_comp_info[i];
        const JHUFF_TBL* dc = cinfo.dc_huff_tbl_ptrs[c->dc_tbl_no];
        const JHUFF_TBL* ac = cinfo.ac_huff_tbl_ptrs[c->ac_tbl_no];
        if (dc == nullptr || ac == nullptr ||
            !shape.dc[c->dc_tbl_no].Build(dc->bits, dc->huffval) ||
            !shape.ac[c->ac_tbl_no].Build(ac->bits, ac->huffval))
        {
            return false;
        }
        // A scan of one component has one block per MCU; otherwise 4:2:0 pushes 4 + 1 + 1 = 6
        // blocks in coding order.
        const int blocks = cinfo.comps_in_scan == 1 ? 1 : c->h_samp_factor * c->v_samp_factor;
        for (int b = 0; b < blocks; ++b)
        {
            shape.blocks.push_back({static_cast<std::uint8_t>(c->dc_tbl_no),
                                    static_cast<std::uint8_t>(c->ac_tbl_no),
                                    static_cast<std::uint8_t>(i)});
        }
    }
    return true;
}

BandSpan SpanOf(const BandReadJob& job, const BandPlan& plan, std::uint32_t i)
{
    const std::uint32_t overlap = job.verticalContext ? plan.unitRows : 0;
    BandSpan span;
    span.keepFirst = i * plan.bandRows;
    span.keepEnd = std::min(job.grid.rows, span.keepFirst + plan.bandRows);
    // Compared before subtracting because the values are unsigned. With bandRows 8, an overlap of
    // 1 and 20 rows, band 1 keeps 8 to 15 and decodes 7 to 16, and band 2 keeps 16 to 19 and
    // decodes 15 to 19.
    span.first = span.keepFirst > overlap ? span.keepFirst - overlap : 0;
    span.end = std::min(job.grid.rows, span.keepEnd + overlap);
    return span;
}

std::uint32_t DecodedHeight(const BandReadJob& job, const BandSpan& span)
{
    // The last MCU row may be cut: for height 1000 and MCUs of 16 rows, MCU rows 60 to 62 hold
    // min(1008, 1000) - 960 = 40.
    return std::min(span.end * job.grid.height, job.height) - span.first * job.grid.height;
}

void PutBandHeader(const unsigned char* file, const ScanLayout& layout, std::uint32_t height,
                   std::vector<unsigned char>& out)
{
    out.assign(file, file + layout.dataStart);
    PutHeight(out.data() + layout.heightAt, height);
}

bool DecodeBandFile(const BandReadJob& job, const std::vector<unsigned char>& file,
                    const BandSpan& span, std::uint32_t skipRows, unsigned char* rows,
                    std::size_t stride, std::vector<unsigned char>& scratch, std::string& message)
{
    scratch.resize(std::size_t{job.width} * 3);
    const std::uint32_t top = span.keepFirst * job.grid.height;
    // top counts in the image, from in the band: keepFirst 8, first 7 and 16 rows an MCU give top
    // 128 and from 16 when skipRows is 0.
    const std::uint32_t from = skipRows + top - span.first * job.grid.height;
    const BandRows out{from,
                       from + std::min(span.keepEnd * job.grid.height, job.height) - top,
                       rows + stride * top,
                       stride,
                       scratch.data(),
                       job.width};
    BandState state{};
    InitErrors(&state.err);
    state.cinfo.err = &state.err.pub;
    const bool done = DecodeBand(&state, &file, job.maxMemory, &out);
    // Runs after success and failure alike; state starts zeroed, so this also holds if creating
    // the decompressor failed.
    jpeg_destroy_decompress(&state.cinfo);
    if (!done)
    {
        message = state.err.message;
    }
    return done;
}
