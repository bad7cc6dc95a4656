// Which photo format a file's first bytes (and, for TIFF-based camera
// files, its first directory) name.
#include "PhotoCodecs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace
{
// Builds the first bytes of many file kinds in memory and checks which photo format the sniffing
// code names for them. The little-endian writers feed the TIFF and ftyp builders, whose strings
// fill the case table. The test hands those bytes to SniffPhoto twice over, as a head buffer and
// as a temporary file, then asks the registered entries one by one so that overlapping claims show
// up. A second test checks the entry table itself: lookup by format, names and extensions.
std::string Le16(unsigned v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string Le32(unsigned v)
{
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// A little-endian TIFF whose first directory holds the tags, all SHORT 0.
std::string TiffWithTags(std::initializer_list<unsigned> tags)
{
    // The header takes 8 bytes, so a directory offset of 8 points right behind it, at the two-byte
    // entry count.
    std::string file = std::string("II*\0", 4) + Le32(8) + Le16(static_cast<unsigned>(tags.size()));
    for (unsigned tag : tags)
    {
        // An entry is 12 bytes: tag, type 3 (SHORT), count 1 and a four-byte value field. Three
        // tags give 8 + 2 + 36 + 4 = 50 bytes, which still fits in the 64-byte head.
        file += Le16(tag) + Le16(3) + Le32(1) + Le32(0);
    }
    return file + Le32(0);
}

std::string FileType(const char* major, const char* compatible)
{
    const std::string body = std::string(major) + std::string(4, '\0') + compatible;
    // The box size is big-endian, made of three zero bytes and one length byte, so the box must
    // stay under 256 bytes. "heic" with "mif1heic" has a body of 4 + 4 + 8 = 16 and a size of 24.
    return Le32(0).substr(0, 3) + static_cast<char>(8 + body.size()) + "ftyp" + body;
}

// A literal's bytes, zero bytes included.
template <std::size_t N> std::string Bytes(const char (&text)[N])
{
    // N counts the literal's closing zero, which is dropped. Building from a plain pointer would
    // stop at the first zero inside the text.
    return std::string(text, N - 1);
}

struct Case
{
    const char* what;
    std::string bytes;
    bool photo;
    // Compared only when photo is true; in the other rows it is filler.
    PhotoFormat format;
};

TEST(PhotoSniff, NamesTheFormatOfTheContent)
{
    const Case cases[] = {
        {"WebP", Bytes("RIFF\x10\0\0\0WEBPVP8L"), true, PhotoFormat::Webp},
        {"RIFF but not WebP", Bytes("RIFF\x10\0\0\0WAVEfmt "), false, PhotoFormat::Webp},
        {"HEIC brand", FileType("heic", "mif1heic"), true, PhotoFormat::Heic},
        {"mif1 with an AVIF brand", FileType("mif1", "mif1avifmiaf"), true, PhotoFormat::Avif},
        {"AVIF brand", FileType("avif", "mif1avif"), true, PhotoFormat::Avif},
        {"Canon CR3", FileType("crx ", "crx isom"), true, PhotoFormat::Raw},
        {"MP4 video", FileType("isom", "isomiso2mp41"), false, PhotoFormat::Webp},
        {"JPEG XL code stream", "\xFF\x0A\xFA\x7F", true, PhotoFormat::Jxl},
        {"JPEG XL container", Bytes("\0\0\0\x0CJXL \x0D\x0A\x87\x0A"), true, PhotoFormat::Jxl},
        {"Fuji RAF", "FUJIFILMCCD-RAW 0201", true, PhotoFormat::Raw},
        {"Olympus ORF", Bytes("IIRO\x08\0\0\0"), true, PhotoFormat::Raw},
        {"Panasonic RW2", Bytes("IIU\0\x08\0\0\0"), true, PhotoFormat::Raw},
        {"Canon CR2", Bytes("II*\0\x10\0\0\0CR\x02\0"), true, PhotoFormat::Raw},
        {"DNG", TiffWithTags({256, 257, 50706}), true, PhotoFormat::Raw},
        {"camera TIFF layout", TiffWithTags({254, 271, 330}), true, PhotoFormat::Raw},
        {"plain TIFF with a make", TiffWithTags({256, 257, 271}), false, PhotoFormat::Webp},
        {"PNG", "\x89PNG\r\n\x1A\n", false, PhotoFormat::Webp},
        {"JPEG", "\xFF\xD8\xFF\xE0", false, PhotoFormat::Webp},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
        ASSERT_TRUE(file);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), file.get());
        // The bytes were just written through this stream, so it has to go back to the start
        // before it is read.
        std::rewind(file.get());
        PhotoFormat format = PhotoFormat::Webp;
        const auto* head = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(SniffPhoto(head, std::min<std::size_t>(c.bytes.size(), 64), file.get(), &format),
                  c.photo);
        if (c.photo)
        {
            // Compared as integers so that a failure prints readable numbers.
            EXPECT_EQ(static_cast<int>(format), static_cast<int>(c.format));
        }
        // SniffPhoto takes the formats in any order: at most one claims a file.
        int claimed = 0;
        for (const PhotoFormatEntry* entry : PhotoFormatEntries())
        {
            // An earlier sniff may have moved the file position, so each entry starts from the
            // beginning again.
            std::rewind(file.get());
            claimed += entry->sniff(head, std::min<std::size_t>(c.bytes.size(), 64), file.get());
        }
        EXPECT_EQ(claimed, c.photo ? 1 : 0);
    }
}

TEST(PhotoFormatEntries, EachIsTheEntryOfItsFormatWithItsOwnNameAndExtensions)
{
    std::set<std::string> names;
    std::set<std::string> extensions;
    for (const PhotoFormatEntry* entry : PhotoFormatEntries())
    {
        SCOPED_TRACE(entry->name);
        // Addresses are compared, so the lookup has to return the listed object itself and not an
        // equal copy.
        EXPECT_EQ(&PhotoFormatEntryOf(entry->format), entry);
        EXPECT_STREQ(PhotoFormatName(entry->format), entry->name);
        // insert reports false for a value already in the set, which turns a name or extension
        // shared by two formats into a failure.
        EXPECT_TRUE(names.insert(entry->name).second);
        ASSERT_NE(entry->extensions[0], nullptr);
        for (const char* const* extension = entry->extensions; *extension != nullptr; ++extension)
        {
            EXPECT_EQ((*extension)[0], '.');
            EXPECT_TRUE(extensions.insert(*extension).second) << *extension;
        }
    }
    // A new format needs its name added here as well.
    EXPECT_EQ(names, (std::set<std::string>{"WebP", "HEIC", "AVIF", "JPEG XL", "camera RAW"}));
}
} // namespace
