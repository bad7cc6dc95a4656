// JPEG files without restart markers decoded in bands: walks of the coded
// data's Huffman codes on several threads find the MCU starts one walk
// finds, and the bands, each led in by an MCU row that sets the DC
// predictions, give the pixels of one libjpeg decompressor, for files
// libjpeg wrote in every sampling with standard and optimised tables and
// for files others wrote; damage is refused as the decompressor refuses it.
#include "JpegBandFixtures.h"
#include "JpegMcuIndex.h"
#include "JpegRestarts.h"
#include "JpegScanBandReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace
{
using namespace jpeg_fixtures;

// Files others wrote, none with restart markers.
const char* const kOthersFiles[] = {
    "pillow_flower.jpg",
    "pillow_iptc.jpg",
    "pillow_hopper_16bit_qtables.jpg",
    "pillow_hopper_gray.jpg",
    "libjpeg-turbo_testorig.jpg",
};

Bytes OthersFile(const char* name)
{
    return ReadAll(std::string(VUDAV_HOST_DATA) + "/" + name);
}

bool WithoutRestarts(const Bytes& file)
{
    ScanLayout layout;
    return FindScanLayout(file.data(), file.size(), layout) && layout.restarts.empty();
}

bool StartShape(Codec* s, const Bytes* file, ScanShape* shape)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    jpeg_create_decompress(&s->d);
    jpeg_mem_src(&s->d, file->data(), static_cast<unsigned long>(file->size()));
    jpeg_read_header(&s->d, TRUE);
    jpeg_start_decompress(&s->d);
    return ShapeOf(s->d, *shape);
}

// The starts of every MCU but the first, found on threads in parts of
// minPartBits; empty where they were not found.
std::vector<McuStart> EveryMcuStart(const Bytes& file, unsigned threads, std::uint64_t minPartBits)
{
    Codec s{};
    InitErrors(&s.err);
    s.d.err = &s.err.pub;
    ScanShape shape;
    const bool shaped = StartShape(&s, &file, &shape);
    jpeg_destroy_decompress(&s.d);
    ScanLayout layout;
    PlainData plain;
    std::size_t marker = 0;
    std::vector<McuStart> starts;
    if (!shaped || !FindHeader(file.data(), file.size(), layout) ||
        !Unstuff(file.data() + layout.dataStart, file.size() - layout.dataStart, threads, plain,
                 marker))
    {
        ADD_FAILURE() << "no scan to walk";
        return starts;
    }
    std::vector<std::uint64_t> wanted;
    for (std::uint64_t m = 1; m < shape.mcus; ++m)
    {
        wanted.push_back(m);
    }
    if (!FindMcuStarts(plain, shape, wanted, threads, starts, minPartBits))
    {
        starts.clear();
    }
    return starts;
}

bool SameStarts(const std::vector<McuStart>& a, const std::vector<McuStart>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const McuStart& x, const McuStart& y) {
                          return x.bit == y.bit &&
                                 std::equal(std::begin(x.dc), std::end(x.dc), std::begin(y.dc));
                      });
}

// Coded bytes with a stuffed 0xFF every few bytes and EOI at marker, then
// bytes after it.
Bytes StuffedData(std::size_t size, std::size_t marker)
{
    Bytes data;
    std::uint32_t seed = 7;
    while (data.size() < size)
    {
        seed = seed * 1103515245u + 12345u;
        const auto byte = static_cast<unsigned char>(seed >> 24);
        if (data.size() == marker)
        {
            data.insert(data.end(), {0xFF, 0xD9});
        }
        else if (byte % 5 == 0)
        {
            data.insert(data.end(), {0xFF, 0x00});
        }
        else
        {
            data.push_back(byte == 0xFF ? 0xFE : byte);
        }
    }
    return data;
}

// Unstuffed in parts on threads: the bytes and the marker of the plain
// loop below, whatever the parts, with stuffed bytes on and beside their
// edges; no marker, no data.
TEST(JpegMcuIndex, UnstuffsInPartsAsInOne)
{
    const Bytes data = StuffedData(5000, 3001);
    Bytes expected;
    std::size_t expectedMarker = 0;
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
    {
        if (data[i] == 0xFF && data[i + 1] != 0x00)
        {
            expectedMarker = i;
            break;
        }
        expected.push_back(data[i]);
        i += data[i] == 0xFF ? 1 : 0;
    }
    ASSERT_EQ(0xD9, data[expectedMarker + 1]);
    for (unsigned threads : {1u, 2u, 3u, 7u, 16u})
    {
        for (std::size_t minPart : {1u, 5u, 64u, 4096u})
        {
            PlainData plain;
            std::size_t marker = 0;
            ASSERT_TRUE(Unstuff(data.data(), data.size(), threads, plain, marker, minPart));
            EXPECT_EQ(expectedMarker, marker) << threads << " threads, parts of " << minPart;
            ASSERT_EQ(expected.size(), plain.size);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plain.bytes.get()))
                << threads << " threads, parts of " << minPart;
            EXPECT_TRUE(std::all_of(plain.bytes.get() + plain.size,
                                    plain.bytes.get() + plain.size + 64,
                                    [](std::uint8_t b) { return b == 0; }));
        }
    }
    const Bytes noMarker = StuffedData(3000, 5000);
    PlainData plain;
    std::size_t marker = 0;
    EXPECT_FALSE(Unstuff(noMarker.data(), noMarker.size(), 4, plain, marker, 16));
}

TEST(JpegMcuIndex, WalksOnThreadsFindWhatOneWalkFinds)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char* name : kOthersFiles)
    {
        files.emplace_back(name, OthersFile(name));
    }
    const BitmapPtr picture = Picture(640, 480, false);
    EncodeSettings settings = SettingsOf(kCases[0]);
    files.emplace_back("optimised 4:2:0", Oracle(*picture, settings, 0, true));
    for (const auto& [name, file] : files)
    {
        ASSERT_TRUE(WithoutRestarts(file)) << name;
        const std::vector<McuStart> one = EveryMcuStart(file, 1, kMinPartBits);
        ASSERT_FALSE(one.empty()) << name;
        for (std::size_t i = 1; i < one.size(); ++i)
        {
            ASSERT_LT(one[i - 1].bit, one[i].bit) << name << " MCU " << i;
        }
        // Parts of 1 KiB: dozens of walks that must meet.
        for (unsigned threads : {2u, 5u, 16u})
        {
            const std::vector<McuStart> many = EveryMcuStart(file, threads, 8192);
            EXPECT_TRUE(SameStarts(many, one)) << name << " on " << threads << " threads";
        }
    }
}

class JpegScanBandsTest : public ::testing::TestWithParam<Case>
{
};

// Standard tables and tables of the codes the picture uses only (where few
// predictions at a band's start are one DC difference the table has);
// bands of the fewest MCU rows the plan allows, so every bit offset in a
// byte starts some band, and of five.
TEST_P(JpegScanBandsTest, BandsGiveTheSerialPixels)
{
    const Case& c = GetParam();
    const BitmapPtr bitmap = Picture(c.width, c.height, c.h == 0);
    const std::uint64_t rowPixels = std::uint64_t{c.width} * (c.v == 2 ? 16 : 8);
    for (bool optimize : {false, true})
    {
        const Bytes file = Oracle(*bitmap, SettingsOf(c), 0, optimize);
        ASSERT_TRUE(WithoutRestarts(file));
        const Decoded whole = DecodeWith(file, false);
        ASSERT_TRUE(whole.done) << whole.message;
        for (std::uint64_t rows : {c.v == 2 ? 4 : 1, 5})
        {
            for (unsigned threads : {2u, 3u})
            {
                const Decoded bands = DecodeWith(file, true, threads, rows * rowPixels);
                EXPECT_TRUE(bands.banded);
                ASSERT_TRUE(bands.done) << "optimised " << optimize << ", " << rows << " rows, "
                                        << threads << " threads: " << bands.message;
                EXPECT_EQ(whole.pixels, bands.pixels) << "optimised " << optimize << ", " << rows
                                                      << " rows, " << threads << " threads";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, JpegScanBandsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

// Large enough for the default parts: several walks meet, each band's start
// comes from a part of its own.
TEST(JpegScanBandsLarge, ALargeFileDecodesInBandsToTheSerialPixels)
{
    const BitmapPtr bitmap = Picture(1600, 1200, false);
    const Bytes file = Oracle(*bitmap, SettingsOf(kCases[0]), 0, true);
    ASSERT_GT(file.size(), 3 * kMinPartBits / 8);
    const Decoded whole = DecodeWith(file, false);
    ASSERT_TRUE(whole.done) << whole.message;
    const Decoded bands = DecodeWith(file, true, 4, kMinBandPixels);
    EXPECT_TRUE(bands.banded);
    ASSERT_TRUE(bands.done) << bands.message;
    EXPECT_EQ(whole.pixels, bands.pixels);
}

TEST(JpegScanBandsFiles, OthersFilesDecodeInBandsToTheSerialPixels)
{
    for (const char* name : kOthersFiles)
    {
        const Bytes file = OthersFile(name);
        const Decoded whole = DecodeWith(file, false);
        ASSERT_TRUE(whole.done) << name << ": " << whole.message;
        // Bands of four MCU rows of 16 pixel rows.
        const Decoded bands = DecodeWith(file, true, 3, std::uint64_t{64} * whole.width);
        EXPECT_TRUE(bands.banded) << name;
        ASSERT_TRUE(bands.done) << name << ": " << bands.message;
        EXPECT_EQ(whole.pixels, bands.pixels) << name;
    }
}

// The band decoder refuses what one decompressor refuses and, where it
// reads a file, gives its pixels; it may refuse more (the codec then
// decodes serially and reports what the decompressor reports).
TEST(JpegScanBandsDamage, BandsRefuseWhatTheDecompressorRefuses)
{
    const BitmapPtr bitmap = Picture(203, 157, false);
    const Bytes good = Oracle(*bitmap, SettingsOf(kCases[0]), 0);
    ScanLayout layout;
    ASSERT_TRUE(FindScanLayout(good.data(), good.size(), layout));
    const std::size_t middle = (layout.dataStart + layout.dataEnd) / 2;
    auto changed = [&](auto change)
    {
        Bytes b = good;
        change(b);
        return b;
    };
    const Damaged damaged[] = {
        {"garbage in the data", changed(
                                    [&](Bytes& b)
                                    {
                                        for (std::size_t i = 0; i < 40; ++i)
                                        {
                                            b[middle + i] =
                                                static_cast<unsigned char>(0x5A + 13 * i);
                                        }
                                    })},
        {"a bit flipped", changed([&](Bytes& b) { b[middle] ^= 0x10; })},
        {"bytes left out",
         changed([&](Bytes& b)
                 { b.erase(b.begin() + long(middle), b.begin() + long(middle) + 30); })},
        {"a marker in the data", changed(
                                     [&](Bytes& b) {
                                         b.insert(b.begin() + long(middle), {0xFF, 0xD3});
                                     })},
        {"truncated", Bytes(good.begin(), good.begin() + long(middle))},
        {"data after the last MCU",
         changed(
             [&](Bytes& b) {
                 b.insert(b.begin() + long(layout.dataEnd), {0x12, 0x34, 0x56, 0x78});
             })},
    };
    const int refused = ExpectBandsRefuseWhatOneRefuses(damaged, 3, 1);
    EXPECT_GE(refused, 4);
}

// A file whose MCUs end two bytes before its EOI (coded data a fuzzer
// changed): one decompressor refuses it, and so do the bands, though the
// last band's decompressor, reading ahead, would not see those bytes.
TEST(JpegScanBandsDamage, MoreDataThanTheMcusIsRefused)
{
    const Bytes file = OthersFile("pillow_hopper_gray_ends_early.jpg");
    const Decoded whole = DecodeWith(file, false);
    EXPECT_FALSE(whole.done);
    EXPECT_NE(std::string::npos, whole.message.find("extraneous bytes")) << whole.message;
    const Decoded bands = DecodeWith(file, true, 3, 1);
    EXPECT_TRUE(bands.banded);
    EXPECT_FALSE(bands.done);
}
} // namespace
