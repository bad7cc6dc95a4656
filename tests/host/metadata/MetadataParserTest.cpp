// The bounded parsers of the host's metadata: hostile TIFF structures and
// Photoshop resources are refused or cut short, never read past their end.
#include "ImageCodec.h"
#include "ImageMetadata.h"
#include "TiffStructure.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{
// "II*\0", IFD0 at 8 with the given entries (tag, type, count, value or
// offset), no next IFD.
std::string Structure(std::initializer_list<std::array<std::uint32_t, 4>> entries,
                      std::uint16_t count = 0xFFFF)
{
    std::string out("II*\0", 4);
    PutU32(out, 8, false);
    // The default 0xFFFF stands for the true number of entries; another value is written as given,
    // so the directory can claim more entries than follow.
    PutU16(out, count == 0xFFFF ? static_cast<std::uint16_t>(entries.size()) : count, false);
    for (const auto& e : entries)
    {
        PutU16(out, static_cast<std::uint16_t>(e[0]), false);
        PutU16(out, static_cast<std::uint16_t>(e[1]), false);
        PutU32(out, e[2], false);
        // Little-endian order puts a small value in the first bytes of the field, where a SHORT
        // such as 6 is read.
        PutU32(out, e[3], false);
    }
    // With one entry the structure is 8 + 2 + 12 + 4 = 26 bytes, so the tests use offset 26 for
    // the first byte after it.
    PutU32(out, 0, false);
    return out;
}

TiffTree Parse(const std::string& bytes, std::size_t budget = 1 << 20)
{
    StringSource source(bytes);
    return ReadTiffTree(source, budget);
}

TEST(MetadataParserTest, RefusesMalformedStructures)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // The offset 0xFFFFFFF8 plus 16 bytes wraps to 8 in 32 bits and would look valid. The huge
    // count has type 5, at 8 bytes a value, so its byte size overflows 32 bits too.
    const Case cases[] = {
        {"no header", std::string("II*", 3)},
        {"wrong magic", std::string("IX*\0\10\0\0\0", 8)},
        {"IFD past the end", std::string("II*\0\xF0\0\0\0", 8)},
        {"entries past the end", Structure({{274, 3, 1, 6}}, 40)},
        {"value past the end", Structure({{271, 2, 100, 26}})},
        {"value offset wrapping", Structure({{271, 2, 16, 0xFFFFFFF8u}})},
        {"huge count", Structure({{271, 5, 0xFFFFFFFFu, 26}})},
        {"EXIF pointer outside", Structure({{34665, 4, 1, 0x7FFFFFFF}})},
        {"too many entries", Structure({}, 5000)},
    };
    for (const Case& c : cases)
    {
        EXPECT_THROW(Parse(c.bytes), ImageError) << c.what;
    }
}

TEST(MetadataParserTest, KeepsTheBudget)
{
    std::string bytes = Structure({{271, 2, 64, 26}});
    bytes.append(64, 'a');
    EXPECT_EQ(Parse(bytes).ifd0.Find(271)->value, std::string(64, 'a'));
    // The budget of 70 is more than the 64-byte value and is still exceeded, so the limit covers
    // more than the value's own bytes.
    EXPECT_THROW(Parse(bytes, 70), ImageError);
}

TEST(MetadataParserTest, WrittenBlocksReadBack)
{
    for (const bool bigEndian : {false, true})
    {
        TiffTree tree;
        tree.bigEndian = bigEndian;
        // Entries hold their value as bytes already in the block's order, so the builders need the
        // same bigEndian as the tree.
        tree.ifd0.Set(ShortEntry(tifftag::kOrientation, 8, bigEndian));
        tree.ifd0.Set(BytesEntry(271, 2, std::string("Maker\0", 6)));
        tree.exif.Set(BytesEntry(36867, 2, std::string("2024:05:01 10:20:30\0", 20)));
        // 35.5 is exact in binary and as a fraction, so the value read back can be compared for
        // equality.
        tree.gps.Set(RationalEntry(6, 35.5, bigEndian));
        tree.interop.Set(BytesEntry(1, 2, std::string("R98\0", 4)));
        tree.thumbnail = "\xFF\xD8 thumbnail \xFF\xD9";
        const TiffTree back = Parse(WriteExifBlock(tree));
        EXPECT_EQ(back.bigEndian, bigEndian);
        double value = 0;
        ASSERT_TRUE(EntryNumber(*back.ifd0.Find(tifftag::kOrientation), bigEndian, value));
        EXPECT_EQ(value, 8);
        EXPECT_EQ(back.ifd0.Find(271)->value, std::string("Maker\0", 6));
        // 19 characters and the closing zero.
        EXPECT_EQ(back.exif.Find(36867)->value.size(), 20u);
        ASSERT_TRUE(EntryNumber(*back.gps.Find(6), bigEndian, value));
        EXPECT_EQ(value, 35.5);
        EXPECT_EQ(back.interop.Find(1)->value, std::string("R98\0", 4));
        EXPECT_EQ(back.thumbnail, tree.thumbnail);
    }
}

TEST(MetadataParserTest, PhotoshopBlocksAreCutAtTheirEnd)
{
    // The length is given because the data contains a zero byte: five bytes and then the four of
    // "seed".
    const std::string iptc("\x1C\x02\x19\0\x04seed", 9);
    const std::string blocks = PhotoshopWithIptc(iptc);
    EXPECT_EQ(IptcOfPhotoshop(blocks), iptc);
    EXPECT_EQ(PhotoshopWithoutIptc(blocks), "");
    // A size beyond the end, a short header, another signature: no IPTC.
    std::string oversized = blocks;
    // Byte 11 is the lowest byte of the resource's big-endian size, after the signature, id and
    // empty name. It turns 9 into 127, far past the end of the block.
    oversized[11] = '\x7F';
    for (const std::string& bad : {oversized, blocks.substr(0, 10), "8BIX" + blocks.substr(4)})
    {
        EXPECT_EQ(IptcOfPhotoshop(bad), "");
    }
}

TEST(MetadataParserTest, OrientationIsPatchedInPlace)
{
    ImageLimits limits{};
    ImageMetadata m;
    TiffTree tree;
    tree.ifd0.Set(ShortEntry(tifftag::kOrientation, 6, false));
    m.exif = WriteExifBlock(tree);
    const std::size_t size = m.exif.size();
    // Sets m.orientation from the bytes in m.exif. Calling it again after the change shows that
    // the block was altered, not just the field.
    ReadExifFields(m, limits);
    EXPECT_EQ(m.orientation, 6);
    SetExifOrientation(m, 1, 10, 20, limits);
    // An unchanged length means that other offsets in the block stay valid.
    EXPECT_EQ(m.exif.size(), size);
    ReadExifFields(m, limits);
    EXPECT_EQ(m.orientation, 1);
    // A broken block is carried as it is, with orientation 1.
    m.exif = "II*\0garbage";
    ReadExifFields(m, limits);
    EXPECT_EQ(m.orientation, 1);
}
} // namespace
