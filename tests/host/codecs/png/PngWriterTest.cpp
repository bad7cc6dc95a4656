// PNG files from the host's writer decode to the written pixels in libspng
// and, off Windows, in ImageMagick, and pass pngcheck: at every
// compression level, for odd shapes, for every colour type and depth, in
// groups of rows compressed on several threads. The file does not depend on
// the number of threads.
#include "PngWriter.h"
#include "ImageCodec.h"
#include "PlatformCalls.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Each shape in a fixed table is combined with a compression level to give one test. Pixels are
// generated from the shape alone, written by WritePng to a temporary file, then read back by
// independent decoders and compared byte for byte. A second write of the same pixels on one thread
// must give an identical file. Helpers report failure as an empty vector or a recorded test
// failure, so a broken step shows up in the comparison. Two separate tests cover refused settings
// and a row source that throws.
struct Shape
{
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    // The number PNG itself uses: 0 gray, 2 RGB, 4 gray with alpha, 6 RGBA. It also indexes kMaps
    // in DecodeWithImageMagick.
    std::uint8_t colorType;
    std::uint8_t bitDepth;
    std::size_t groupBytes; // 0: the writer's own
    unsigned threads;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Shape's namespace.
// Without it a failure would dump the struct's raw bytes.
void PrintTo(const Shape& s, std::ostream* os)
{
    *os << s.name;
}

const Shape kShapes[] = {
    {"one_pixel", 1, 1, 2, 8, 0, 4},
    {"one_row", 517, 1, 2, 8, 0, 4},
    {"one_column", 1, 300, 2, 8, 64, 4},
    // 10 groups of 5 rows and one of 2, on 3 threads.
    {"groups_not_divisible", 61, 52, 2, 8, 1000, 3},
    {"group_per_row", 33, 17, 2, 8, 1, 4},
    {"gray", 45, 39, 0, 8, 200, 2},
    {"gray_alpha", 29, 31, 4, 8, 300, 3},
    {"rgba", 23, 41, 6, 8, 500, 4},
    {"rgb_16_bit", 19, 27, 2, 16, 400, 3},
    {"rgba_16_bit", 17, 13, 6, 16, 300, 2},
    // Groups of the writer's own size, threads one per core.
    {"default_groups", 1100, 700, 2, 8, 0, 0},
};

// Height plays no part in a row's size, so it stays unset here. For rgb_16_bit a row is 19 pixels
// x 3 samples x 2 bytes = 114 bytes.
std::size_t RowBytes(const Shape& s)
{
    PngImage image;
    image.width = s.width;
    image.colorType = s.colorType;
    image.bitDepth = s.bitDepth;
    return image.RowBytes();
}

// A smooth gradient with noise: every filter has work, no row repeats.
std::vector<unsigned char> TestPixels(const Shape& s)
{
    const std::size_t rowBytes = RowBytes(s);
    std::vector<unsigned char> pixels(rowBytes * s.height);
    std::uint32_t state = 12345u + s.width * 7u + s.height;
    for (std::uint32_t y = 0; y < s.height; ++y)
    {
        for (std::size_t i = 0; i < rowBytes; ++i)
        {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run and
            // platform.
            state = state * 1664525u + 1013904223u;
            // Taken from the high bits, as the low bits of such a generator repeat after short
            // periods.
            const unsigned noise = (state >> 24) & 15u;
            // The sum wraps at 256. At y = 10, i = 30 it is 10 + 20 + noise, so 30 to 45. With
            // 16-bit samples these are simply the bytes in file order.
            pixels[y * rowBytes + i] = static_cast<unsigned char>(i / 3 + y * 2 + noise);
        }
    }
    return pixels;
}

// Writes the pixels to a file of its own and returns the path; the caller removes the file. The
// tag separates the two files that one test writes for the same shape and level.
std::string WriteFile(const Shape& s, int level, unsigned threads,
                      const std::vector<unsigned char>& pixels, const std::string& tag)
{
    // The process id keeps runs of other builds on the same machine apart.
    const std::string path = ::testing::TempDir() + "png_writer_" + std::to_string(_getpid()) +
                             "_" + s.name + "_" + std::to_string(level) + "_" + tag + ".png";
    PngImage image;
    image.width = s.width;
    image.height = s.height;
    image.colorType = s.colorType;
    image.bitDepth = s.bitDepth;
    const std::size_t rowBytes = image.RowBytes();
    image.fileRow = [&pixels, rowBytes](std::uint32_t y, unsigned char* out)
    { std::copy_n(pixels.data() + y * rowBytes, rowBytes, out); };
    // The length is given because the keyword ends in a NUL: 7 + 1 + 4 = 12 bytes. Built from the
    // literal alone, the string would stop after "Comment".
    image.chunks.push_back({"tEXt", std::string("Comment\0test", 12)});
    PngWriteSettings settings;
    settings.compression = level;
    settings.threads = threads;
    settings.groupBytes = s.groupBytes;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // ASSERT_NE cannot be used in a function that returns a value, hence the check and the
    // separate test for null.
    EXPECT_NE(nullptr, file) << path;
    if (file != nullptr)
    {
        WritePng(image, settings, file);
        // Buffered data may reach the disk only here, so a failed write can first show in fclose.
        EXPECT_EQ(0, std::fclose(file));
    }
    return path;
}

std::vector<unsigned char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The samples as the file keeps them (16-bit big-endian), by libspng.
std::vector<unsigned char> DecodeWithSpng(const std::string& path, spng_ihdr* ihdr)
{
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        return {};
    }
    std::vector<unsigned char> out;
    std::size_t size = 0;
    // The order matters: the header is read from the file just set, and the output size follows
    // from the header. RAW leaves the samples unconverted, so they compare directly with
    // TestPixels.
    if (spng_set_png_file(ctx.get(), file) == 0 && spng_get_ihdr(ctx.get(), ihdr) == 0 &&
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size) == 0)
    {
        out.resize(size);
        if (spng_decode_image(ctx.get(), out.data(), size, SPNG_FMT_RAW, 0) != 0)
        {
            // A partly decoded image is dropped, so that a failure always compares unequal to the
            // pixels.
            out.clear();
        }
    }
    std::fclose(file);
    return out;
}

#if !defined(_WIN32)
int RunQuietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// The samples by ImageMagick's stream, 16-bit ones turned big-endian.
std::vector<unsigned char> DecodeWithImageMagick(const std::string& path, const Shape& s)
{
    // Indexed by colour type; the blanks are types no shape uses. Gray needs just one channel, so
    // "r" yields one sample a pixel.
    static const char* const kMaps[] = {"r", "", "rgb", "", "ra", "", "rgba"};
    const std::string raw = path + ".raw";
    const std::string command = std::string("stream -map ") + kMaps[s.colorType] +
                                " -storage-type " + (s.bitDepth == 16 ? "short" : "char") + " " +
                                path + " " + raw;
    if (RunQuietly(command) != 0)
    {
        ADD_FAILURE() << command;
        return {};
    }
    std::vector<unsigned char> samples = ReadAll(raw);
    std::remove(raw.c_str());
    const unsigned probe = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    // stream writes shorts in the machine's byte order: 0x1234 arrives as 34 12 and is swapped to
    // 12 34, as PNG stores it.
    if (s.bitDepth == 16 && littleEndian)
    {
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        {
            std::swap(samples[i], samples[i + 1]);
        }
    }
    return samples;
}
#endif

class PngWriterTest : public ::testing::TestWithParam<std::tuple<Shape, int>>
{
};

TEST_P(PngWriterTest, DecodersReadTheWrittenPixels)
{
    const Shape& s = std::get<0>(GetParam());
    const int level = std::get<1>(GetParam());
    const std::vector<unsigned char> pixels = TestPixels(s);
    const std::string path = WriteFile(s, level, s.threads, pixels, "threads");

    spng_ihdr ihdr{};
    EXPECT_EQ(pixels, DecodeWithSpng(path, &ihdr));
    EXPECT_EQ(s.width, ihdr.width);
    EXPECT_EQ(s.height, ihdr.height);
    EXPECT_EQ(s.colorType, ihdr.color_type);
    EXPECT_EQ(s.bitDepth, ihdr.bit_depth);

    // One thread writes the same bytes.
    const std::string serial = WriteFile(s, level, 1, pixels, "serial");
    // Both writes use the same group size, so the thread count is the sole difference between
    // them.
    EXPECT_EQ(ReadAll(path), ReadAll(serial));
#if !defined(_WIN32)
    EXPECT_EQ(0, RunQuietly("pngcheck -q " + path));
    EXPECT_EQ(pixels, DecodeWithImageMagick(path, s));
#endif
    std::remove(path.c_str());
    std::remove(serial.c_str());
}

// Range excludes its end, so the levels are 0 to 9: 11 shapes x 10 levels = 110 tests. Names must
// be unique and hold just letters, digits and underscores, as in "gray_level_6".
INSTANTIATE_TEST_SUITE_P(AllLevels, PngWriterTest,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Range(0, 10)),
                         [](const ::testing::TestParamInfo<std::tuple<Shape, int>>& info)
                         {
                             return std::string(std::get<0>(info.param).name) + "_level_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(PngWriterSettingsTest, RejectsLevelsOutsideZeroToNine)
{
    PngImage image;
    image.width = image.height = 1;
    image.fileRow = [](std::uint32_t, unsigned char* out) { out[0] = out[1] = out[2] = 0; };
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    // The nearest values outside the range on either side.
    for (int level : {-1, 10})
    {
        PngWriteSettings settings;
        settings.compression = level;
        EXPECT_THROW(WritePng(image, settings, file), ImageError) << level;
    }
    std::fclose(file);
}
// A row source that fails ends the write with its exception, on one thread
// or several, whichever group it fails in.
TEST(PngWriterSettingsTest, RowSourceFailureEndsTheWrite)
{
    for (unsigned threads : {1u, 4u})
    {
        // With 6 rows a group, these rows fall in group 0, in group 6 (rows 36 to 41) and in the
        // short last group 16 (rows 96 to 99).
        for (std::uint32_t failing : {0u, 37u, 99u})
        {
            PngImage image;
            image.width = 50;
            image.height = 100;
            image.fileRow = [failing](std::uint32_t y, unsigned char* out)
            {
                if (y == failing)
                {
                    throw ImageError("row source failed");
                }
                std::fill_n(out, 150, static_cast<unsigned char>(y));
            };
            PngWriteSettings settings;
            settings.threads = threads;
            settings.groupBytes = 1000; // 6 rows a group
            std::FILE* file = std::tmpfile();
            ASSERT_NE(nullptr, file);
            // The exception must arrive in the calling thread: one that escaped a std::thread's
            // function would end the whole test program.
            EXPECT_THROW(WritePng(image, settings, file), ImageError) << threads << " " << failing;
            std::fclose(file);
        }
    }
}
} // namespace
