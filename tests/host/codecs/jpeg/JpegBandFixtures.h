// Shared by the JPEG band tests: photo-like pictures, the shapes they are
// coded in, one libjpeg compressor and decompressor as the oracle, and the
// host's band reader and writer driven as the codec drives them.
#pragma once

#include "ImageCodec.h"
#include "JpegBandReader.h"
#include "JpegErrors.h"
#include "JpegWriter.h"
#include "PlatformCalls.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpeg_fixtures
{
using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives no bytes, not an error.
inline Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps test programs running at the same time apart. Within one process the caller
// has to choose distinct names.
inline std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "jpeg_bands_" + std::to_string(_getpid()) + "_" + name;
}

// A photo-like picture: gradients, sharp edges and grain, gray where asked.
inline BitmapPtr Picture(std::uint32_t width, std::uint32_t height, bool gray)
{
    BitmapPtr bitmap = NewRgbBitmap(width, height);
    WritableRows rows(*bitmap);
    // A fixed seed, so that each run codes the same picture. The unsigned arithmetic wraps at 32
    // bits by design of such a generator.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
    {
        unsigned char* row = rows.rows + std::size_t{bitmap->bytesPerRow} * y;
        for (std::uint32_t x = 0; x < width; ++x)
        {
            seed = seed * 1103515245u + 12345u;
            // The top five bits give 0 to 31, so the grain runs from -16 to 15.
            const int grain = static_cast<int>(seed >> 27) - 16;
            // A checkerboard of cells 37 by 23 pixels. Neither is a multiple of 8, so edges cut
            // through the JPEG blocks and don't just run along them.
            const int edge = ((x / 37 + y / 23) % 2) * 60;
            for (int c = 0; c < 3; ++c)
            {
                const int base = gray ? static_cast<int>(x + y) / 3
                                      : static_cast<int>(x * (c + 1) + y * (3 - c)) / 4;
                // Wraps and does not clamp: a sum of -16 becomes 240, which adds further hard
                // jumps.
                const int v = (base + edge + grain) & 0xFF;
                row[3 * x + c] = static_cast<unsigned char>(v);
            }
            if (gray)
            {
                row[3 * x + 1] = row[3 * x + 2] = row[3 * x];
            }
        }
    }
    return bitmap;
}

struct Case
{
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int h; // luma sampling factors; 0 for gray
    int v;
    // Restart spacing in MCU rows or in MCUs. Each case below sets one of the two and leaves the
    // other 0.
    int restartRows;
    int restartInterval;
};

// gtest finds this through the namespace of Case and prints the name in place of the raw bytes.
inline void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// At 2x2 sampling an MCU is 16 pixels wide, so 203 pixels take 13. Restarts 7 MCUs apart meet a
// row's start again after 91 MCUs, which is 7 rows. Gray MCUs are 8 wide: 131 pixels take 17, and
// an interval of 51 is exactly 3 rows.
const Case kCases[] = {
    {"s420_rows", 203, 157, 2, 2, 1, 0},
    {"s420_two_rows", 250, 300, 2, 2, 2, 0},
    // 13 MCUs a row, 7 an interval: bands of 7 MCU rows.
    {"s420_interval_7", 203, 1000, 2, 2, 0, 7},
    {"s444_rows", 171, 99, 1, 1, 1, 0},
    {"s422_rows", 190, 101, 2, 1, 1, 0},
    {"s440_rows", 97, 140, 1, 2, 1, 0},
    {"gray_rows", 131, 77, 0, 0, 1, 0},
    {"gray_interval_51", 131, 300, 0, 0, 0, 51},
};

inline EncodeSettings SettingsOf(const Case& c)
{
    EncodeSettings settings;
    settings.gray = c.h == 0;
    settings.quality = 87;
    // Gray cases hold 0 as their factors, which is no valid sampling, so 1 is used for them.
    settings.samplingH[0] = c.h == 0 ? 1 : c.h;
    settings.samplingV[0] = c.v == 0 ? 1 : c.v;
    settings.restartRows = c.restartRows;
    settings.restartInterval = c.restartInterval;
    return settings;
}

// The host's writer on threads threads, bands of minBandPixels.
inline Bytes HostEncode(const BitmapBuffer& bitmap, const EncodeSettings& settings,
                        unsigned threads, std::uint64_t minBandPixels, const std::string& name)
{
    const std::string path = TempPath(name + ".jpg");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, file);
    if (file == nullptr)
    {
        return {};
    }
    // Must outlive WriteJpeg, as the job holds bare pointers to the rows, the bitmap and the
    // settings.
    const LockedRows locked(bitmap);
    const JpegWriteJob job{&bitmap, &settings, locked.rows, nullptr, 0};
    WriteJpeg(job, threads, file, minBandPixels);
    // Closing flushes the last bytes, so it comes before the file is read back.
    EXPECT_EQ(0, std::fclose(file));
    Bytes bytes = ReadAll(path);
    std::remove(path.c_str());
    return bytes;
}

// Owned by the caller of the coding functions, so that after an error jump it can still read the
// message and destroy the libjpeg object.
struct Codec
{
    jpeg_compress_struct c;
    jpeg_decompress_struct d;
    ErrorManager err;
};

// One libjpeg compressor, set as the host's writer documents its files.
inline bool OracleEncode(Codec* s, const BitmapBuffer* bitmap, const EncodeSettings* settings,
                         unsigned interval, bool optimize, unsigned char** out, unsigned long* size,
                         unsigned char* gray)
{
    // libjpeg errors jump back here and skip destructors. That is why the function keeps only
    // plain locals and gets the gray row and the output pointers from its caller.
    if (setjmp(s->err.jump))
    {
        return false;
    }
    jpeg_create_compress(&s->c);
    jpeg_mem_dest(&s->c, out, size);
    s->c.image_width = bitmap->width;
    s->c.image_height = bitmap->height;
    s->c.input_components = settings->gray ? 1 : 3;
    s->c.in_color_space = settings->gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Reads in_color_space and resets the sampling factors, so it has to come after the one and
    // before the others.
    jpeg_set_defaults(&s->c);
    jpeg_set_quality(&s->c, settings->quality, TRUE);
    if (!settings->gray)
    {
        // Only luma is set; chroma keeps its default of 1x1, so that 2x2 here means 4:2:0.
        s->c.comp_info[0].h_samp_factor = settings->samplingH[0];
        s->c.comp_info[0].v_samp_factor = settings->samplingV[0];
    }
    // Counted in MCUs, so callers have to convert rows: for s420_two_rows, 250 pixels take 16 MCUs
    // and two rows make 32.
    s->c.restart_interval = interval;
    s->c.optimize_coding = optimize ? TRUE : FALSE;
    jpeg_start_compress(&s->c, TRUE);
    const unsigned char* rows = bitmap->Lock(0, bitmap->height);
    while (s->c.next_scanline < s->c.image_height)
    {
        const unsigned char* row = rows + std::size_t{bitmap->bytesPerRow} * s->c.next_scanline;
        for (std::uint32_t x = 0; settings->gray && x < bitmap->width; ++x)
        {
            // The first byte of each pixel is enough, since the three are equal in a gray picture.
            gray[x] = row[3 * x];
        }
        JSAMPROW in = settings->gray ? gray : const_cast<unsigned char*>(row);
        jpeg_write_scanlines(&s->c, &in, 1);
    }
    bitmap->Unlock(rows);
    jpeg_finish_compress(&s->c);
    return true;
}

// optimize: Huffman tables of the codes the image uses only.
inline Bytes Oracle(const BitmapBuffer& bitmap, const EncodeSettings& settings, unsigned interval,
                    bool optimize = false)
{
    // Zeroed, so that jpeg_destroy_compress finds nothing to free if the creation itself fails.
    // The error manager is set before that, as creation can already report errors.
    Codec s{};
    InitErrors(&s.err);
    s.c.err = &s.err.pub;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> gray(bitmap.width);
    const bool done =
        OracleEncode(&s, &bitmap, &settings, interval, optimize, &out, &size, gray.data());
    jpeg_destroy_compress(&s.c);
    EXPECT_TRUE(done) << s.err.message;
    // After a failure the size is not used and the result is empty.
    Bytes bytes(out, out + (done ? size : 0));
    // jpeg_mem_dest started from a null pointer, so libjpeg allocated the buffer and leaves
    // freeing it to the caller.
    std::free(out);
    return bytes;
}

// With bands: ReadJpegInBands on threads; else one decompressor. B, G, R
// rows of width * 3 bytes.
inline bool Decode(Codec* s, const Bytes* file, int bands, unsigned threads,
                   std::uint64_t minBandPixels, Bytes* pixels, bool* banded)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    jpeg_create_decompress(&s->d);
    jpeg_mem_src(&s->d, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(&s->d, TRUE);
    const std::size_t stride = std::size_t{s->d.image_width} * 3;
    // The buffer belongs to the caller, so an error jump after this line does not leak it.
    pixels->assign(stride * s->d.image_height, 0);
    if (bands)
    {
        *banded = CanReadInBands(s->d, threads, minBandPixels);
        // Takes over after the header is read and before decompression starts, the same point from
        // which the single decompressor goes on below.
        return ReadJpegInBands(s->d, *file, threads, pixels->data(), stride, minBandPixels);
    }
    s->d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&s->d);
    while (s->d.output_scanline < s->d.output_height)
    {
        JSAMPROW row = pixels->data() + stride * s->d.output_scanline;
        jpeg_read_scanlines(&s->d, &row, 1);
    }
    jpeg_finish_decompress(&s->d);
    return true;
}

// The pixels are sized once the header is read, so they hold a full picture only if done is true.
struct Decoded
{
    bool done = false;
    bool banded = false;
    std::uint32_t width = 0;
    Bytes pixels;
    std::string message;
};

// A minimum of 1 pixel lets even these small pictures be split into bands.
inline Decoded DecodeWith(const Bytes& file, bool bands, unsigned threads = 4,
                          std::uint64_t minBandPixels = 1)
{
    Decoded result;
    Codec s{};
    InitErrors(&s.err);
    s.d.err = &s.err.pub;
    result.done = Decode(&s, &file, bands, threads, minBandPixels, &result.pixels, &result.banded);
    result.message = s.err.message;
    result.width = s.d.image_width;
    jpeg_destroy_decompress(&s.d);
    return result;
}

// A damaged file and what damages it.
struct Damaged
{
    const char* what;
    Bytes file;
};

// Decodes each file with one decompressor and in bands (threads,
// minBandPixels): the bands may refuse more, but what they read the
// decompressor reads too, to the same pixels. How many the decompressor
// refused.
template <std::size_t N>
int ExpectBandsRefuseWhatOneRefuses(const Damaged (&damaged)[N], unsigned threads,
                                    std::uint64_t minBandPixels)
{
    int refused = 0;
    for (const Damaged& d : damaged)
    {
        const Decoded whole = DecodeWith(d.file, false);
        const Decoded bands = DecodeWith(d.file, true, threads, minBandPixels);
        // Counted from the single decompressor, so that the caller can check that the damage is of
        // a kind it notices.
        refused += whole.done ? 0 : 1;
        if (bands.done)
        {
            EXPECT_TRUE(whole.done) << d.what;
            EXPECT_EQ(whole.pixels, bands.pixels) << d.what;
        }
    }
    return refused;
}

// Gives the rows after which an interval meets a row's start again: interval / Gcd(interval, MCUs
// a row). For 51 and 17 that is 51 / 17 = 3, for 7 and 13 it is 7 / 1 = 7.
inline std::uint32_t Gcd(std::uint32_t a, std::uint32_t b)
{
    return b == 0 ? a : Gcd(b, a % b);
}
} // namespace jpeg_fixtures
