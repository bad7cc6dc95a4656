// Fuzz target: a JPEG file decoded in bands of MCU rows on three threads
// (with restart markers or without them) against one libjpeg decompressor.
// Where the bands decode the file, the decompressor must too, to the same
// pixels; where they refuse it, the codec decodes it serially.
#include "JpegBandReader.h"
#include "JpegErrors.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// Small enough that each input stays quick.
constexpr std::uint64_t kMaxPixels = 1u << 18;

struct Decoder
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
};

// bands: ReadJpegInBands (bands of one MCU row or the fewest allowed);
// else one decompressor. False where the header is no small JPEG's or the
// decoding failed.
bool Decode(Decoder* d, const std::vector<unsigned char>* file, bool bands,
            std::vector<unsigned char>* pixels)
{
    if (setjmp(d->err.jump))
    {
        return false;
    }
    jpeg_create_decompress(&d->cinfo);
    jpeg_mem_src(&d->cinfo, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(&d->cinfo, TRUE);
    if (std::uint64_t{d->cinfo.image_width} * d->cinfo.image_height > kMaxPixels ||
        d->cinfo.jpeg_color_space == JCS_CMYK || d->cinfo.jpeg_color_space == JCS_YCCK)
    {
        return false;
    }
    d->cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d->cinfo);
    const std::size_t stride = std::size_t{d->cinfo.output_width} * 3;
    pixels->assign(stride * d->cinfo.output_height, 0);
    if (bands)
    {
        return ReadJpegInBands(d->cinfo, *file, 3, pixels->data(), stride, 1);
    }
    while (d->cinfo.output_scanline < d->cinfo.output_height)
    {
        JSAMPROW row = pixels->data() + stride * d->cinfo.output_scanline;
        jpeg_read_scanlines(&d->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

bool DecodeWith(const std::vector<unsigned char>& file, bool bands,
                std::vector<unsigned char>& pixels)
{
    Decoder d{};
    InitErrors(&d.err);
    d.cinfo.err = &d.err.pub;
    const bool done = Decode(&d, &file, bands, &pixels);
    jpeg_destroy_decompress(&d.cinfo);
    return done;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> file(data, data + size);
    std::vector<unsigned char> banded;
    if (!DecodeWith(file, true, banded))
    {
        return 0;
    }
    std::vector<unsigned char> serial;
    if (!DecodeWith(file, false, serial) || serial != banded)
    {
        std::fprintf(stderr, "bands decoded a file %s\n",
                     serial.empty() ? "one decompressor refuses" : "to other pixels");
        std::abort();
    }
    return 0;
}
