/*
 * Turns TIFF-structured metadata into a TiffTree and back into bytes. ReadTiffTree takes the byte
 * order from the header, then sends one Reader through the directories, so that they share one
 * byte budget and one list of visited offsets, and strips the pointer entries as it follows them.
 * WriteTiffIfds goes the other way: it puts placeholder pointers into copies of the directories to
 * fix their sizes, works out the offsets, and has PutEntries lay the directories out. Entry values
 * stay in the tree's byte order, so code that makes or decodes one must pass the same bigEndian
 * flag.
 */
#include "TiffStructure.h"

#include "ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Directories of real files hold a few hundred entries at most.
constexpr std::uint16_t kMaxEntries = 2000;

std::uint32_t TypeSize(std::uint16_t type)
{
    switch (type)
    {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        // Size 0 marks a type the reader doesn't know; Directory then skips the entry, because its
        // length can't be worked out.
        return 0;
    }
}

class Reader
{
public:
    Reader(ByteSource& source, bool bigEndian, std::size_t budget)
        : m_source(source), m_bigEndian(bigEndian), m_budget(budget)
    {
    }

    std::string Bytes(std::uint64_t offset, std::uint64_t length)
    {
        // The budget is charged before the string is allocated, so a huge count in the file can't
        // cause a huge allocation. It only ever shrinks: two entries that point at the same bytes
        // are both charged for them.
        if (length > m_budget)
        {
            throw ImageError("the metadata is larger than the limit");
        }
        m_budget -= static_cast<std::size_t>(length);
        std::string out(static_cast<std::size_t>(length), '\0');
        m_source.Read(offset, out.size(), &out[0]);
        return out;
    }

    // The IFD at offset; next receives its link to the next IFD.
    Ifd Directory(std::uint64_t offset, std::uint32_t* next)
    {
        const std::string countBytes = Bytes(offset, 2);
        const std::uint16_t count = ReadU16(countBytes.data(), m_bigEndian);
        if (count > kMaxEntries)
        {
            throw ImageError("a metadata directory has too many entries");
        }
        // Each entry takes 12 bytes, and the 4 after the last one hold the link to the next IFD.
        // Three entries make a read of 40 bytes; the cap on count keeps it to 24004.
        const std::string table = Bytes(offset + 2, std::uint64_t{12} * count + 4);
        Ifd ifd;
        for (std::uint16_t i = 0; i < count; ++i)
        {
            const char* raw = table.data() + 12 * i;
            IfdEntry entry;
            entry.tag = ReadU16(raw, m_bigEndian);
            entry.type = ReadU16(raw + 2, m_bigEndian);
            entry.count = ReadU32(raw + 4, m_bigEndian);
            // Widened to 64 bits before multiplying: eight bytes times the largest 32-bit count
            // would wrap in 32 bits and pass for a small value.
            const std::uint64_t size = std::uint64_t{TypeSize(entry.type)} * entry.count;
            if (size == 0)
            {
                continue; // unknown type or no values: nothing a reader can use
            }
            // Values of up to four bytes sit in the entry itself, at the start of the field in
            // both byte orders, so a single SHORT takes the first two bytes. For the first entry
            // of an IFD at 8, sourceOffset is 8 + 2 + 0 + 8 = 18.
            if (size <= 4)
            {
                entry.value.assign(raw + 8, static_cast<std::size_t>(size));
                entry.sourceOffset = offset + 2 + 12 * i + 8;
            }
            else
            {
                // For longer values the field holds an offset from the header instead, which the
                // source checks when Bytes reads there.
                entry.sourceOffset = ReadU32(raw + 8, m_bigEndian);
                entry.value = Bytes(entry.sourceOffset, size);
            }
            ifd.entries.push_back(std::move(entry));
        }
        if (next != nullptr)
        {
            *next = ReadU32(table.data() + 12 * count, m_bigEndian);
        }
        return ifd;
    }

    // The IFD at offset unless one was read there already (a pointer back
    // into the structure), which gives an empty IFD and a notice naming it.
    Ifd NewDirectory(std::uint64_t offset, std::uint32_t* next, const char* name)
    {
        if (std::find(m_visited.begin(), m_visited.end(), offset) != m_visited.end())
        {
            if (m_notices != nullptr)
            {
                m_notices->Add(
                    std::string("the ") + name +
                    " directory dropped (its pointer leads back to a directory already read)");
            }
            if (next != nullptr)
            {
                *next = 0;
            }
            return Ifd();
        }
        // Noted before the directory is parsed. Sub-directories and IFD1 go through the same list,
        // so an EXIF pointer that names IFD0's own offset is caught as well.
        m_visited.push_back(offset);
        return Directory(offset, next);
    }

    // The sub-IFD that the pointer entry names, removed from ifd.
    Ifd SubDirectory(Ifd& ifd, std::uint16_t tag, const char* name)
    {
        const IfdEntry* pointer = ifd.Find(tag);
        if (pointer == nullptr)
        {
            return Ifd();
        }
        double offset = 0;
        // Only LONG and IFD pointers count, though EntryNumber would also take a SHORT. Offset 0
        // is refused because the header lies there. A double holds every 32-bit offset exactly.
        const bool valid = (pointer->type == 4 || pointer->type == 13) &&
                           EntryNumber(*pointer, m_bigEndian, offset) && offset > 0;
        // This invalidates pointer, so the offset is taken out beforehand. The entry goes even
        // when it was not valid, since the writer makes its own pointers.
        ifd.Remove(tag);
        // The sub-IFD's link to a next IFD is not followed, hence the null next.
        return valid ? NewDirectory(static_cast<std::uint64_t>(offset), nullptr, name) : Ifd();
    }

    ImageNotices* m_notices = nullptr;

private:
    ByteSource& m_source;
    bool m_bigEndian;
    std::size_t m_budget;
    std::vector<std::uint64_t> m_visited;
};

// Pointers to sub-IFDs in a directory that has no such sub-IFD: their
// offsets would point nowhere once rewritten.
void RemoveStrayPointers(Ifd& ifd)
{
    for (std::uint16_t tag : {tifftag::kExifIfd, tifftag::kGpsIfd, tifftag::kInteropIfd})
    {
        ifd.Remove(tag);
    }
}

void PutEntries(std::string& out, const Ifd& ifd, std::uint32_t base, std::uint32_t next,
                bool bigEndian)
{
    // The directory, then the values that do not fit in four bytes.
    std::vector<const IfdEntry*> sorted;
    for (const IfdEntry& e : ifd.entries)
    {
        sorted.push_back(&e);
    }
    // TIFF wants entries in ascending tag order, while Set appends at the end. Sorting pointers
    // leaves the caller's Ifd as it was, and the stable sort keeps entries with equal tags in
    // their order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const IfdEntry* a, const IfdEntry* b) { return a->tag < b->tag; });
    // Offset of the first byte after the directory and its next link. One entry at base 8 gives 8
    // + 2 + 12 + 4 = 26. The layout here must stay in step with DirectorySize, from which
    // WriteTiffIfds computes where the following directory starts.
    std::uint64_t dataAt = base + 2 + 12 * std::uint64_t{sorted.size()} + 4;
    std::string data;
    PutU16(out, static_cast<std::uint16_t>(sorted.size()), bigEndian);
    for (const IfdEntry* e : sorted)
    {
        PutU16(out, e->tag, bigEndian);
        PutU16(out, e->type, bigEndian);
        PutU32(out, e->count, bigEndian);
        if (e->value.size() <= 4)
        {
            std::string inline4 = e->value;
            // Short values are left-aligned in the field and padded with zeros, as Directory
            // expects when it reads them back.
            inline4.resize(4, '\0');
            out += inline4;
        }
        else
        {
            // Long values are gathered in data and follow the directory in the same order as their
            // entries, so the current length of data gives the position of the next one.
            const std::uint64_t at = dataAt + data.size();
            if (at > 0xFFFFFFFFu)
            {
                throw ImageError("the metadata does not fit a TIFF structure");
            }
            PutU32(out, static_cast<std::uint32_t>(at), bigEndian);
            data += e->value;
            if (data.size() % 2 != 0)
            {
                data += '\0'; // values start on word boundaries
            }
        }
    }
    PutU32(out, next, bigEndian);
    out += data;
}

// The exact number of bytes PutEntries appends for ifd, padding included. Two entries, one inline
// and one of 5 bytes, give 2 + 24 + 4 + 6 = 36. Only the number of entries and their value lengths
// matter, so offsets can be filled in later without moving anything.
std::size_t DirectorySize(const Ifd& ifd)
{
    std::size_t size = 2 + 12 * ifd.entries.size() + 4;
    for (const IfdEntry& e : ifd.entries)
    {
        if (e.value.size() > 4)
        {
            size += e.value.size() + e.value.size() % 2;
        }
    }
    return size;
}
} // namespace

// Tags of the image's structure, which a writer makes anew.
bool IsImageStructureTag(std::uint16_t tag)
{
    // Orientation (274) and the resolution tags (282, 283, 296) are not in the list, so they
    // survive RemoveImageStructure. The thumbnail's offset and length (513, 514) are in it.
    static const std::uint16_t kTags[] = {
        254, 255, 256, 257, 258, 259, 262, 263,   264,   265,   266,   273,  277, 278, 279,
        280, 281, 284, 286, 287, 288, 289, 290,   291,   292,   293,   317,  320, 321, 322,
        323, 324, 325, 330, 332, 338, 339, 340,   341,   347,   512,   513,  514, 515, 517,
        518, 519, 520, 521, 529, 530, 532, 32995, 32996, 32997, 32998, 37724};
    for (std::uint16_t t : kTags)
    {
        if (t == tag)
        {
            return true;
        }
    }
    return false;
}

void RemoveImageStructure(Ifd& ifd)
{
    ifd.entries.erase(std::remove_if(ifd.entries.begin(), ifd.entries.end(),
                                     [](const IfdEntry& e) { return IsImageStructureTag(e.tag); }),
                      ifd.entries.end());
}

const IfdEntry* Ifd::Find(std::uint16_t tag) const
{
    // The first match wins when a file repeats a tag. The pointer goes into entries and is valid
    // only until the next Set, Remove or other change to them.
    for (const IfdEntry& e : entries)
    {
        if (e.tag == tag)
        {
            return &e;
        }
    }
    return nullptr;
}

void Ifd::Remove(std::uint16_t tag)
{
    // Takes out every entry with the tag, duplicates included, and does nothing when there is
    // none.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [tag](const IfdEntry& e) { return e.tag == tag; }),
                  entries.end());
}

void Ifd::Set(IfdEntry entry)
{
    // Removing first keeps the tag unique. The entry was passed by value, so a caller may hand in
    // a copy of one that this Remove deletes. The new entry goes to the end; PutEntries restores
    // tag order.
    Remove(entry.tag);
    entries.push_back(std::move(entry));
}

bool TiffTree::Empty() const
{
    return ifd0.entries.empty() && exif.entries.empty() && gps.entries.empty() &&
           interop.entries.empty() && ifd1.entries.empty() && thumbnail.empty();
}

void StringSource::Read(std::uint64_t offset, std::size_t length, char* out)
{
    // Written as a subtraction so that a large offset plus length can't wrap around and pass the
    // check; the first test keeps m_size - offset from going below zero.
    if (offset > m_size || length > m_size - offset)
    {
        throw ImageError("the metadata points outside itself");
    }
    std::memcpy(out, m_data + offset, length);
}

TiffTree ReadTiffTree(ByteSource& source, std::size_t budget, bool withIfd1, ImageNotices* notices)
{
    char header[8];
    source.Read(0, sizeof header, header);
    TiffTree tree;
    // Compared with memcmp over four bytes because the marks contain a zero byte, at which a
    // string comparison would stop.
    if (std::memcmp(header, "II*\0", 4) == 0)
    {
        tree.bigEndian = false;
    }
    else if (std::memcmp(header, "MM\0*", 4) == 0)
    {
        tree.bigEndian = true;
    }
    else
    {
        throw ImageError("not a TIFF structure");
    }
    Reader reader(source, tree.bigEndian, budget);
    reader.m_notices = notices;
    std::uint32_t next = 0;
    // Bytes 4 to 7 of the header hold the offset of IFD0. Its link to the next directory is kept
    // in next for the IFD1 step below.
    tree.ifd0 = reader.NewDirectory(ReadU32(header + 4, tree.bigEndian), &next, "first");
    tree.exif = reader.SubDirectory(tree.ifd0, tifftag::kExifIfd, "EXIF");
    tree.gps = reader.SubDirectory(tree.ifd0, tifftag::kGpsIfd, "GPS");
    tree.interop = reader.SubDirectory(tree.exif, tifftag::kInteropIfd, "interoperability");
    // Must come after the interoperability IFD was taken from tree.exif, because this also deletes
    // the pointer that leads to it.
    RemoveStrayPointers(tree.exif);
    RemoveStrayPointers(tree.gps);
    RemoveStrayPointers(tree.interop);
    if (next != 0 && withIfd1)
    {
        tree.ifd1 = reader.NewDirectory(next, nullptr, "thumbnail");
        RemoveStrayPointers(tree.ifd1);
        double offset = 0;
        double length = 0;
        const IfdEntry* at = tree.ifd1.Find(tifftag::kThumbnailOffset);
        const IfdEntry* size = tree.ifd1.Find(tifftag::kThumbnailLength);
        // Both entries must be present and numeric, else the thumbnail stays empty while the rest
        // of IFD1 is kept. Its bytes are charged to the same budget as the directories.
        if (at != nullptr && size != nullptr && EntryNumber(*at, tree.bigEndian, offset) &&
            EntryNumber(*size, tree.bigEndian, length) && length > 0)
        {
            tree.thumbnail = reader.Bytes(static_cast<std::uint64_t>(offset),
                                          static_cast<std::uint64_t>(length));
        }
        // Dropped whether or not a thumbnail was read: the offset refers to the source, and the
        // writer sets both tags from tree.thumbnail. at and size are not valid past this point.
        tree.ifd1.Remove(tifftag::kThumbnailOffset);
        tree.ifd1.Remove(tifftag::kThumbnailLength);
    }
    return tree;
}

std::string WriteTiffIfds(const TiffTree& tree, std::uint32_t base, bool withIfd1)
{
    const bool be = tree.bigEndian;
    // Pointers are four-byte LONG entries; give them room first, then place
    // each directory after the one before.
    Ifd ifd0 = tree.ifd0;
    Ifd exif = tree.exif;
    // The image's layout belongs to IFD0 and IFD1, never to the EXIF IFD.
    RemoveImageStructure(exif);
    // The interoperability IFD is reached only through the EXIF IFD, so the latter is written even
    // when its sole entry will be the pointer set below.
    if (!exif.entries.empty() || !tree.interop.entries.empty())
    {
        // The 0 is a placeholder. Each pointer must be in its directory before DirectorySize is
        // called, since it adds 12 bytes; its real value later fits the same inline field.
        ifd0.Set(LongEntry(tifftag::kExifIfd, 0, be));
    }
    if (!tree.gps.entries.empty())
    {
        ifd0.Set(LongEntry(tifftag::kGpsIfd, 0, be));
    }
    if (!tree.interop.entries.empty())
    {
        exif.Set(LongEntry(tifftag::kInteropIfd, 0, be));
    }
    Ifd ifd1 = tree.ifd1;
    const bool ifd1Written = withIfd1 && (!ifd1.entries.empty() || !tree.thumbnail.empty());
    if (ifd1Written && !tree.thumbnail.empty())
    {
        ifd1.Set(LongEntry(tifftag::kThumbnailOffset, 0, be));
        ifd1.Set(LongEntry(tifftag::kThumbnailLength,
                           static_cast<std::uint32_t>(tree.thumbnail.size()), be));
    }
    // Directories follow one another, and an absent one takes no room. With base 8 and an IFD0
    // that holds just the EXIF pointer (18 bytes), exifAt is 26; an EXIF IFD with one inline entry
    // then puts gpsAt at 44.
    const std::uint64_t exifAt = std::uint64_t{base} + DirectorySize(ifd0);
    const std::uint64_t gpsAt = exifAt + (exif.entries.empty() ? 0 : DirectorySize(exif));
    const std::uint64_t interopAt =
        gpsAt + (tree.gps.entries.empty() ? 0 : DirectorySize(tree.gps));
    const std::uint64_t ifd1At =
        interopAt + (tree.interop.entries.empty() ? 0 : DirectorySize(tree.interop));
    const std::uint64_t thumbAt = ifd1At + (ifd1Written ? DirectorySize(ifd1) : 0);
    // Offsets are 32-bit in the file. They are summed in 64 bits and checked here, before the
    // casts below could cut them.
    if (thumbAt + tree.thumbnail.size() > 0xFFFFFFFFu)
    {
        throw ImageError("the metadata does not fit a TIFF structure");
    }
    auto point = [be](Ifd& ifd, std::uint16_t tag, std::uint64_t at)
    {
        // Fills in only pointers that were set above, so the offset computed for an absent
        // directory is never written into one.
        if (ifd.Find(tag) != nullptr)
        {
            ifd.Set(LongEntry(tag, static_cast<std::uint32_t>(at), be));
        }
    };
    point(ifd0, tifftag::kExifIfd, exifAt);
    point(ifd0, tifftag::kGpsIfd, gpsAt);
    point(exif, tifftag::kInteropIfd, interopAt);
    point(ifd1, tifftag::kThumbnailOffset, thumbAt);

    std::string out;
    // The order of these calls must match the order in which the offsets were summed. IFD0's next
    // link is the only way to IFD1; 0 ends the chain.
    PutEntries(out, ifd0, base, ifd1Written ? static_cast<std::uint32_t>(ifd1At) : 0, be);
    if (!exif.entries.empty())
    {
        PutEntries(out, exif, static_cast<std::uint32_t>(exifAt), 0, be);
    }
    if (!tree.gps.entries.empty())
    {
        PutEntries(out, tree.gps, static_cast<std::uint32_t>(gpsAt), 0, be);
    }
    if (!tree.interop.entries.empty())
    {
        PutEntries(out, tree.interop, static_cast<std::uint32_t>(interopAt), 0, be);
    }
    if (ifd1Written)
    {
        PutEntries(out, ifd1, static_cast<std::uint32_t>(ifd1At), 0, be);
        out += tree.thumbnail;
    }
    return out;
}

std::string WriteExifBlock(const TiffTree& tree)
{
    // The explicit length keeps the zero byte; without it the big-endian mark would end after MM.
    std::string out = tree.bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    // IFD0 follows the 8-byte header directly, so this offset and the base passed below must be
    // the same number.
    PutU32(out, 8, tree.bigEndian);
    return out + WriteTiffIfds(tree, 8, true);
}

std::uint16_t ReadU16(const char* p, bool bigEndian)
{
    // Through unsigned char, because a plain char may be signed and a byte above 127 would spread
    // its sign bits over the result. The bytes 01 02 give 258 big-endian and 513 little-endian.
    // The caller makes sure two bytes are there.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(bigEndian ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
}

std::uint32_t ReadU32(const char* p, bool bigEndian)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    // Each byte is widened before the shift: as an int, a top byte of 128 or more shifted by 24
    // would not fit.
    return bigEndian ? (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                           (std::uint32_t{b[2]} << 8) | b[3]
                     : (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) |
                           (std::uint32_t{b[1]} << 8) | b[0];
}

void PutU16(std::string& out, std::uint16_t value, bool bigEndian)
{
    const char hi = static_cast<char>(value >> 8);
    const char lo = static_cast<char>(value & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
}

void PutU32(std::string& out, std::uint32_t value, bool bigEndian)
{
    // The halves are ordered here and the bytes within each by PutU16. 0x01020304 comes out as 01
    // 02 03 04 or as 04 03 02 01.
    if (bigEndian)
    {
        PutU16(out, static_cast<std::uint16_t>(value >> 16), true);
        PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF), true);
    }
    else
    {
        PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF), false);
        PutU16(out, static_cast<std::uint16_t>(value >> 16), false);
    }
}

IfdEntry NumbersEntry(std::uint16_t tag, std::uint16_t type,
                      const std::vector<std::uint32_t>& values, bool bigEndian)
{
    IfdEntry e;
    e.tag = tag;
    e.type = type;
    e.count = static_cast<std::uint32_t>(values.size());
    for (std::uint32_t v : values)
    {
        // Type 3 stores two bytes a value and keeps only the low 16 bits, so callers must stay
        // within 65535. Other types get four bytes a value, which is right for LONG.
        if (type == 3)
        {
            PutU16(e.value, static_cast<std::uint16_t>(v), bigEndian);
        }
        else
        {
            PutU32(e.value, v, bigEndian);
        }
    }
    return e;
}

IfdEntry ShortEntry(std::uint16_t tag, std::uint16_t value, bool bigEndian)
{
    return NumbersEntry(tag, 3, {value}, bigEndian);
}

IfdEntry LongEntry(std::uint16_t tag, std::uint32_t value, bool bigEndian)
{
    return NumbersEntry(tag, 4, {value}, bigEndian);
}

IfdEntry RationalEntry(std::uint16_t tag, double value, bool bigEndian)
{
    std::uint32_t denominator = 1;
    // Tries denominators 1, 10, 100, 1000 and 10000 until the product is close to whole. 72
    // becomes 72/1 and 2.54 becomes 254/100, while a third never gets close and ends as
    // 3333/10000.
    while (denominator < 10000 &&
           std::fabs(value * denominator - std::round(value * denominator)) > 1e-6 * denominator)
    {
        denominator *= 10;
    }
    const double scaled = std::round(value * denominator);
    IfdEntry e;
    e.tag = tag;
    e.type = 5;
    e.count = 1;
    // Converting a double that doesn't fit the integer type is undefined, so a value outside the
    // range is written with numerator 0.
    PutU32(e.value, scaled > 0 && scaled < 4294967295.0 ? static_cast<std::uint32_t>(scaled) : 0,
           bigEndian);
    PutU32(e.value, denominator, bigEndian);
    return e;
}

IfdEntry BytesEntry(std::uint16_t tag, std::uint16_t type, const std::string& bytes)
{
    IfdEntry e;
    e.tag = tag;
    e.type = type;
    // The count is the number of bytes, so type must be one with one-byte values, such as ASCII or
    // UNDEFINED.
    e.count = static_cast<std::uint32_t>(bytes.size());
    e.value = bytes;
    return e;
}

bool EntryNumber(const IfdEntry& entry, bool bigEndian, double& value)
{
    if (entry.count == 0)
    {
        return false;
    }
    // Type and length are both checked, since an entry's value may be shorter than its type
    // implies. When the result is false, value is left untouched.
    if (entry.type == 3 && entry.value.size() >= 2)
    {
        value = ReadU16(entry.value.data(), bigEndian);
        return true;
    }
    if ((entry.type == 4 || entry.type == 13) && entry.value.size() >= 4)
    {
        value = ReadU32(entry.value.data(), bigEndian);
        return true;
    }
    if (entry.type == 5 && entry.value.size() >= 8)
    {
        const std::uint32_t d = ReadU32(entry.value.data() + 4, bigEndian);
        // A rational with denominator 0 has no number. Otherwise 720000 over 10000 gives 72.
        if (d == 0)
        {
            return false;
        }
        value = static_cast<double>(ReadU32(entry.value.data(), bigEndian)) / d;
        return true;
    }
    return false;
}
