// Writes small PNG files of every colour type the host must read, and TIFF
// files when the host reads TIFF, with known pixel values, into the
// directory given as the only argument. They are written with libspng and
// libtiff directly, so the decoders under test never see a file that the
// host's own encoders wrote.
#include "DngFixture.h"
#if defined(VUDAV_HOST_HEIF)
#include "HeifFixture.h"
#endif

#include <spng.h>

#if defined(VUDAV_HOST_TIFF)
#include <tiffio.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Turns tables of small picture descriptions into image files. main fills one list of Png and,
// when TIFF is built in, one of Tiff, and the type of the element picks the Write overload that
// encodes it. The DNG and HEIF files come from their own writers, called last. A failure does not
// stop the run: the remaining files are still attempted, and the exit status is 1 if one failed
// and 2 for a wrong command line.
struct Png
{
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t bitDepth;
    std::uint8_t colorType;
    std::vector<unsigned char> data; // rows in the file's own layout
    std::vector<spng_plte_entry> palette;
    std::vector<std::uint8_t> transparency;
};

// Each value gives two bytes in the order of the machine running this: 0xABCD becomes CD AB on a
// little-endian one. The TIFF table uses it too, as libtiff also takes samples in host order.
std::vector<unsigned char> Samples16(std::initializer_list<std::uint16_t> values)
{
    std::vector<unsigned char> bytes;
    for (std::uint16_t v : values)
    {
        // SPNG_FMT_PNG takes 16-bit samples in host order.
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        bytes.insert(bytes.end(), p, p + 2);
    }
    return bytes;
}

// status carries the first libspng error through the steps below; each later step is skipped once
// it is not 0, and the clean-up runs either way.
bool Write(const std::string& dir, const Png& png)
{
    const std::string path = dir + "/" + png.name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        std::perror(path.c_str());
        return false;
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, file);
    spng_ihdr ihdr{};
    ihdr.width = png.width;
    ihdr.height = png.height;
    ihdr.bit_depth = png.bitDepth;
    ihdr.color_type = png.colorType;
    int status = spng_set_ihdr(ctx, &ihdr);
    if (status == 0 && !png.palette.empty())
    {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(png.palette.size());
        // entries is a fixed array of 256, so a palette in the table must not be longer than that.
        for (std::size_t i = 0; i < png.palette.size(); ++i)
        {
            plte.entries[i] = png.palette[i];
        }
        status = spng_set_plte(ctx, &plte);
    }
    if (status == 0 && !png.transparency.empty())
    {
        spng_trns trns{};
        // These are the alpha values of palette entries, one per entry from index 0. Transparency
        // in the table is therefore meant for indexed pictures; gray and RGB ones use other fields
        // of spng_trns.
        trns.n_type3_entries = static_cast<std::uint32_t>(png.transparency.size());
        for (std::size_t i = 0; i < png.transparency.size(); ++i)
        {
            trns.type3_alpha[i] = png.transparency[i];
        }
        status = spng_set_trns(ctx, &trns);
    }
    if (status == 0)
    {
        // The data must have exactly the size that the header implies, or libspng refuses it.
        // FINALIZE also writes the closing chunk.
        status = spng_encode_image(ctx, png.data.data(), png.data.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    if (status != 0)
    {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), spng_strerror(status));
    }
    return status == 0;
}
#if defined(VUDAV_HOST_TIFF)
// The data must hold whole rows, and height must not be 0, because Write divides by it to get the
// row length.
struct Tiff
{
    const char* name;
    const char* mode; // "w" little-endian, "wb" big-endian
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bitsPerSample;
    std::uint16_t samplesPerPixel;
    std::uint16_t photometric;
    std::vector<unsigned char> data;     // rows in the file's own layout
    std::vector<std::uint16_t> colormap; // red entries, green entries, blue entries
};

bool Write(const std::string& dir, const Tiff& tiff)
{
    const std::string path = dir + "/" + tiff.name;
    TIFF* tif = TIFFOpen(path.c_str(), tiff.mode);
    if (tif == nullptr)
    {
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, tiff.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, tiff.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, tiff.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, tiff.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, tiff.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Puts the whole picture into a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, tiff.height);
    if (!tiff.colormap.empty())
    {
        // The map is three equal runs, one per colour. For 8-bit samples libtiff reads 256 entries
        // from each pointer, so 768 values give n = 256 and runs starting at 0, 256 and 512.
        const std::size_t n = tiff.colormap.size() / 3;
        std::vector<std::uint16_t> map = tiff.colormap;
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // For example 1200 bytes over 30 rows give 40 bytes a row, and the 6 bytes of rgb8.tif are one
    // row.
    const tmsize_t rowBytes = static_cast<tmsize_t>(tiff.data.size() / tiff.height);
    bool ok = true;
    // A copy, because TIFFWriteScanline takes a writable buffer and may swap the bytes of samples
    // in it when the file's byte order is not the host's.
    std::vector<unsigned char> data = tiff.data;
    for (std::uint32_t y = 0; y < tiff.height && ok; ++y)
    {
        ok = TIFFWriteScanline(tif, data.data() + rowBytes * y, y, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// Values wrap after 255: byte 256 is 0 again, and the last of 1200 bytes, index 1199, is 175.
std::vector<unsigned char> Gradient(std::uint32_t count)
{
    std::vector<unsigned char> bytes(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return bytes;
}
#endif
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: png_fixtures DIR\n");
        return 2;
    }
    // Samples are packed as PNG stores them: the one byte 0xB0 of gray1.png is the eight pixels 1
    // 0 1 1 0 0 0 0. The indexes 2, 0, 1 of palette.png give (70, 80, 90) with alpha 128, then
    // (10, 20, 30) with alpha 255, then (40, 50, 60) with alpha 0, so a reader that ignores the
    // index order or the alpha table shows up.
    const std::vector<Png> files = {
        {"gray8.png", 4, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE, {0, 50, 100, 255}, {}, {}},
        {"gray16.png", 2, 1, 16, SPNG_COLOR_TYPE_GRAYSCALE, Samples16({0xABCD, 0x1234}), {}, {}},
        {"gray1.png", 8, 1, 1, SPNG_COLOR_TYPE_GRAYSCALE, {0xB0}, {}, {}},
        {"palette.png",
         3,
         1,
         8,
         SPNG_COLOR_TYPE_INDEXED,
         {2, 0, 1},
         {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}},
         {255, 0, 128}},
        {"rgba16.png",
         1,
         1,
         16,
         SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
         Samples16({0xFF00, 0x8000, 0x0100, 0x0000}),
         {},
         {}},
        {"graya8.png", 2, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, {7, 0, 200, 99}, {}, {}},
        // 5 pixels a row: 15 bytes, padded to 16 in the bitmap.
        {"rgb5x2.png",
         5,
         2,
         8,
         SPNG_COLOR_TYPE_TRUECOLOR,
         {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
         {},
         {}},
    };
    bool ok = true;
    for (const Png& png : files)
    {
        // Write stands before ok, so an earlier failure does not keep the later files from being
        // written.
        ok = Write(argv[1], png) && ok;
    }
#if defined(VUDAV_HOST_TIFF)
    // 8-bit palettes have 256 entries; only the first three are used.
    std::vector<std::uint16_t> colormap(3 * 256, 0);
    const std::uint16_t entries[3][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    for (int i = 0; i < 3; ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            // TIFF colour maps are 16 bits wide. Multiplying by 257 repeats the byte, so 10
            // becomes 0x0A0A and 255 would become 0xFFFF. The blue of entry 2 lands at 2 * 256 + 2
            // = 514.
            colormap[c * 256 + i] = static_cast<std::uint16_t>(entries[i][c] * 257);
        }
    }
    const std::vector<Tiff> tiffs = {
        {"rgb8.tif", "w", 2, 1, 8, 3, PHOTOMETRIC_RGB, {10, 20, 30, 200, 100, 50}, {}},
        {"rgb8_big_endian.tif", "wb", 2, 1, 8, 3, PHOTOMETRIC_RGB, {1, 2, 3, 4, 5, 6}, {}},
        {"gray16.tif", "w", 2, 1, 16, 1, PHOTOMETRIC_MINISBLACK, Samples16({0xABCD, 0x1234}), {}},
        {"palette.tif", "w", 3, 1, 8, 1, PHOTOMETRIC_PALETTE, {2, 0, 1}, colormap},
        // 40 x 30 = 1200 pixels, over a limit of 1000.
        {"gray_1200.tif", "w", 40, 30, 8, 1, PHOTOMETRIC_MINISBLACK, Gradient(1200), {}},
    };
    for (const Tiff& tiff : tiffs)
    {
        // Unlike the PNG overload, this one prints no message of its own, so the file is named
        // here.
        if (!Write(argv[1], tiff))
        {
            std::fprintf(stderr, "%s: cannot write\n", tiff.name);
            ok = false;
        }
    }
#endif
    ok = WriteDng(std::string(argv[1]) + "/camera.dng") && ok;
#if defined(VUDAV_HOST_HEIF)
    ok = WriteTurnedHeics(argv[1]) && ok;
#endif
    return ok ? 0 : 1;
}
