// JPEG files coded and decoded in bands of restart intervals on several
// threads: the writer's bytes are those of one libjpeg compressor with the
// same restart interval, whatever the number of threads; the band decoder
// gives the pixels of one libjpeg decompressor, for files the writer and
// others (Photoshop files from Pillow's tests) wrote, and refuses every
// damaged file the decompressor refuses; the public codec keeps a file's
// restart interval and reports damage as the serial decoder does.
#include "../../system/SetCoresCap.h"
#include "ImageCodec.h"
#include "JpegBandFixtures.h"
#include "JpegBandReader.h"
#include "JpegErrors.h"
#include "JpegRestarts.h"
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

namespace
{
using namespace jpeg_fixtures;

class JpegBandsTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(JpegBandsTest, BandsGiveTheBytesOfOneCompressorAndItsPixels)
{
    const Case& c = GetParam();
    const BitmapPtr bitmap = Picture(c.width, c.height, c.h == 0);
    const EncodeSettings settings = SettingsOf(c);
    const unsigned interval = RestartInterval(*bitmap, settings);
    const std::uint32_t mcuWidth = c.h == 0 ? 8 : 8 * c.h;
    const std::uint32_t mcusPerRow = (c.width + mcuWidth - 1) / mcuWidth;
    ASSERT_EQ(c.restartRows > 0 ? c.restartRows * mcusPerRow : c.restartInterval, interval);

    const Bytes serial = HostEncode(*bitmap, settings, 1, 1, std::string(c.name) + "_1");
    const Bytes banded = HostEncode(*bitmap, settings, 4, 1, std::string(c.name) + "_4");
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(Oracle(*bitmap, settings, interval), serial);
    EXPECT_EQ(serial, banded);

    const Decoded whole = DecodeWith(banded, false);
    ASSERT_TRUE(whole.done) << whole.message;
    // Bands of one MCU row where chroma has all rows, else of the fewest
    // rows the decoder takes (four times the overlap), and twice that.
    const bool context = c.v == 2;
    const std::uint32_t unit = interval / Gcd(mcusPerRow, interval);
    const std::uint64_t rowPixels = std::uint64_t{c.width} * (c.v == 2 ? 16 : 8);
    const std::uint64_t fewest = context ? 4 * unit * rowPixels : 1;
    for (std::uint64_t minBandPixels : {fewest, 2 * fewest})
    {
        const Decoded bands = DecodeWith(banded, true, 4, minBandPixels);
        EXPECT_TRUE(bands.banded) << minBandPixels;
        ASSERT_TRUE(bands.done) << bands.message;
        EXPECT_EQ(whole.pixels, bands.pixels) << minBandPixels;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, JpegBandsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

// Photoshop files with restart intervals of 5 MCUs (a row of 25), 10 (rows
// of 38: bands of 5 rows) and 7 (rows of 13: bands of 7), from Pillow's
// tests, 4:4:4; and one of 4:2:0 whose intervals of 10 MCUs fill no band.
TEST(JpegBandsFiles, OthersFilesDecodeInBandsToTheSerialPixels)
{
    const struct
    {
        const char* file;
        bool banded;
    } files[] = {{"pillow_exif-200dpcm.jpg", true},
                 {"pillow_flower2.jpg", true},
                 {"pillow_pil_sample_rgb.jpg", true},
                 {"pillow_broken_exif_dpi.jpg", false}};
    for (const auto& f : files)
    {
        const Bytes file = ReadAll(std::string(VUDAV_HOST_DATA) + "/" + f.file);
        ASSERT_FALSE(file.empty()) << f.file;
        const Decoded whole = DecodeWith(file, false);
        ASSERT_TRUE(whole.done) << f.file << ": " << whole.message;
        const Decoded bands = DecodeWith(file, true);
        EXPECT_EQ(f.banded, bands.banded) << f.file;
        EXPECT_EQ(f.banded, bands.done) << f.file;
        if (bands.done)
        {
            EXPECT_EQ(whole.pixels, bands.pixels) << f.file;
        }
    }
}

// Damage to a file of one band per MCU row: the band decoder refuses what
// one decompressor refuses (and then, in the codec, that one reports it),
// and where it reads a file it gives that one's pixels. It may refuse more
// (libjpeg lets a few bytes before a marker pass unremarked where the fast
// Huffman decoder has read up to the marker, a band ending there does not),
// which the codec then reads serially.
TEST(JpegBandsDamage, BandsRefuseWhatTheDecompressorRefuses)
{
    const BitmapPtr bitmap = Picture(203, 157, false);
    const Bytes good = HostEncode(*bitmap, SettingsOf(kCases[0]), 4, 1, "damage");
    ScanLayout layout;
    ASSERT_TRUE(FindScanLayout(good.data(), good.size(), layout));
    ASSERT_EQ(9u, layout.restarts.size());
    const std::size_t fifth = layout.restarts[4];
    const Damaged damaged[] = {
        {"garbage in an interval",
         [&]
         {
             Bytes b = good;
             for (std::size_t i = 0; i < 40; ++i)
             {
                 b[fifth - 60 + i] = static_cast<unsigned char>(0x5A + 13 * i);
             }
             return b;
         }()},
        {"bytes before a marker",
         [&]
         {
             Bytes b = good;
             b.insert(b.begin() + static_cast<long>(fifth), {0x12, 0x34, 0x56});
             return b;
         }()},
        {"an interval cut short",
         [&]
         {
             Bytes b = good;
             b.erase(b.begin() + static_cast<long>(fifth) - 30,
                     b.begin() + static_cast<long>(fifth));
             return b;
         }()},
        {"a marker lost",
         [&]
         {
             Bytes b = good;
             b.erase(b.begin() + static_cast<long>(fifth),
                     b.begin() + static_cast<long>(fifth) + 2);
             return b;
         }()},
        {"markers out of turn",
         [&]
         {
             Bytes b = good;
             b[fifth + 1] = 0xD7;
             return b;
         }()},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<long>(fifth))},
    };
    const int refused = ExpectBandsRefuseWhatOneRefuses(damaged, 4, 1);
    EXPECT_GE(refused, 4);
}

// A file one of whose intervals holds a byte after its codes (coded data a
// fuzzer changed): one decompressor refuses it, and so do the bands, though
// a band's decompressor, reading ahead, would pass over that byte.
TEST(JpegBandsDamage, BytesLeftInAnIntervalAreRefused)
{
    const Bytes file =
        ReadAll(std::string(VUDAV_HOST_DATA) + "/pillow_exif-200dpcm_bytes_left.jpg");
    const Decoded whole = DecodeWith(file, false);
    EXPECT_FALSE(whole.done);
    EXPECT_NE(std::string::npos, whole.message.find("extraneous bytes before marker"))
        << whole.message;
    const Decoded bands = DecodeWith(file, true);
    EXPECT_TRUE(bands.banded);
    EXPECT_FALSE(bands.done);
}

TEST(JpegRestarts, RenumbersOnlyMarkers)
{
    // Stuffed 0xFF bytes, a fill byte before a marker, a 0xFF at the end.
    Bytes data = {0x12, 0xFF, 0x00, 0xFF, 0xD3, 0x44, 0xFF, 0xFF,
                  0xD5, 0xFF, 0x00, 0xD0, 0xFF, 0xD0, 0xFF};
    EXPECT_EQ(1u, RenumberRestarts(data.data(), data.size(), 6));
    const Bytes expected = {0x12, 0xFF, 0x00, 0xFF, 0xD6, 0x44, 0xFF, 0xFF,
                            0xD7, 0xFF, 0x00, 0xD0, 0xFF, 0xD0, 0xFF};
    EXPECT_EQ(expected, data);
}

TEST(JpegRestarts, BandsHoldWholeIntervals)
{
    const struct
    {
        McuGrid grid;
        std::uint32_t pixelWidth;
        unsigned interval;
        unsigned threads;
        BandPlan plan;
    } cases[] = {
        // 6000 x 4000, 4:2:0, a marker each row, 4 threads: 12 bands.
        {{375, 250, 16}, 6000, 375, 4, {1, 21, 12}},
        // Intervals of 4 MCUs in rows of 375: bands of 4 rows at least.
        {{375, 250, 16}, 6000, 4, 4, {4, 24, 11}},
        // 1000 MCUs an interval, 8 rows of 375.
        {{375, 250, 16}, 6000, 1000, 8, {8, 16, 16}},
        // Bands of 2^18 pixels at least: 6 rows of 8 x 6000 pixels.
        {{750, 500, 8}, 6000, 750, 64, {1, 6, 84}},
        // One thread, or no restarts: one piece.
        {{375, 250, 16}, 6000, 375, 1, {0, 0, 0}},
        {{375, 250, 16}, 6000, 0, 4, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const BandPlan plan = PlanBands(c.grid, c.pixelWidth, c.interval, c.threads);
        EXPECT_EQ(c.plan.unitRows, plan.unitRows) << c.interval << " " << c.threads;
        EXPECT_EQ(c.plan.bandRows, plan.bandRows) << c.interval << " " << c.threads;
        EXPECT_EQ(c.plan.count, plan.count) << c.interval << " " << c.threads;
    }
}

// Through the codec: a large image gets a marker every MCU row and decodes
// in bands to the pixels of one decoder; a small one gets none; a file
// saved like another keeps its interval; damage is reported with the
// serial decoder's message.
TEST(JpegBandsCodec, RestartIntervalsAndDamageThroughTheCodec)
{
    const BitmapPtr large = Picture(1024, 768, false);
    const BitmapPtr small = Picture(500, 500, false);
    EncodeSettings settings;
    settings.samplingH[0] = 2;
    settings.samplingV[0] = 2;
    auto save = [](const BitmapBuffer& bitmap, const EncodeSettings& s, const std::string& name)
    {
        const std::string path = TempPath(name);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ImageNotices notices;
        EncodeJpeg(bitmap, s, file, notices);
        std::fclose(file);
        return path;
    };
    auto load = [](const std::string& path)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ImageNotices notices;
        DecodedImage image;
        std::string error;
        try
        {
            image = DecodeJpeg(file, ImageLimits{100000000}, notices);
        }
        catch (const ImageError& e)
        {
            error = e.what();
        }
        std::fclose(file);
        return std::make_pair(std::move(image), error);
    };
    const std::string largePath = save(*large, settings, "large.jpg");
    const std::string smallPath = save(*small, settings, "small.jpg");
    const auto [largeImage, largeError] = load(largePath);
    ASSERT_EQ("", largeError);
    EXPECT_EQ(64, largeImage.info.jpeg.restartInterval);
    EXPECT_EQ(1, largeImage.info.jpeg.restartRows);
    EXPECT_EQ(0, load(smallPath).first.info.jpeg.restartInterval);

    // Saved like the large file: its rows, at the small file's width.
    EncodeSettings like = settings;
    like.restartRows = largeImage.info.jpeg.restartRows;
    like.restartInterval = largeImage.info.jpeg.restartInterval;
    EXPECT_EQ(32u, RestartInterval(*small, like));
    like.restartRows = 0;
    like.restartInterval = 45;
    EXPECT_EQ(45u, RestartInterval(*small, like));

    const Decoded whole = DecodeWith(ReadAll(largePath), false);
    ASSERT_TRUE(whole.done);
    const LockedRows rows(*largeImage.bitmap);
    for (std::uint32_t y = 0; y < 768; ++y)
    {
        ASSERT_TRUE(std::equal(whole.pixels.begin() + 3 * 1024 * y,
                               whole.pixels.begin() + 3 * 1024 * (y + 1),
                               rows.rows + std::size_t{largeImage.bitmap->bytesPerRow} * y))
            << "row " << y;
    }

    Bytes damaged = ReadAll(largePath);
    ScanLayout layout;
    ASSERT_TRUE(FindScanLayout(damaged.data(), damaged.size(), layout));
    for (std::size_t i = 0; i < 40; ++i)
    {
        damaged[layout.restarts[20] - 100 + i] = static_cast<unsigned char>(0x5A + 13 * i);
    }
    const std::string damagedPath = TempPath("damaged.jpg");
    std::ofstream(damagedPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<long>(damaged.size()));
    SetCoresCap("1");
    const std::string serialError = load(damagedPath).second;
    SetCoresCap(nullptr);
    EXPECT_EQ(0u, serialError.find("damaged or truncated JPEG file (Corrupt JPEG data"))
        << serialError;
    EXPECT_EQ(serialError, load(damagedPath).second);
    for (const std::string& path : {largePath, smallPath, damagedPath})
    {
        std::remove(path.c_str());
    }
}
} // namespace
