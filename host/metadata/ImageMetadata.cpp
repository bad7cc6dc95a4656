/*
 * Keeps metadata as raw byte strings and parses it when a field must be read or changed. The EXIF
 * functions build a TiffTree from the string; SetExifOrientation uses the offsets in that tree to
 * overwrite values in the string itself. The Photoshop functions share one walker, ForEachBlock,
 * so trimming, finding and removing the IPTC block agree on where the well-formed data ends. An
 * ImageError from parsing EXIF is swallowed or becomes a notice, so a damaged block does not stop
 * an image from being read or saved.
 */
#include "ImageMetadata.h"

#include <algorithm>
#include <exception>

int ExifOrientation(const std::string& exif, const ImageLimits& limits)
{
    if (exif.empty())
    {
        return 1;
    }
    try
    {
        StringSource source(exif);
        const TiffTree tree = ReadTiffTree(source, limits.maxChunkBytes);
        const IfdEntry* entry = tree.ifd0.Find(tifftag::kOrientation);
        double value = 0;
        // Values outside 1 to 8, such as 0 or 9, fall through to the default of 1, so callers can
        // rely on the range.
        if (entry != nullptr && EntryNumber(*entry, tree.bigEndian, value) && value >= 1 &&
            value <= 8)
        {
            return static_cast<int>(value);
        }
    }
    catch (const ImageError&)
    {
        // An unreadable block is carried as it is.
    }
    return 1;
}

void ReadExifFields(ImageMetadata& metadata, const ImageLimits& limits)
{
    metadata.orientation = ExifOrientation(metadata.exif, limits);
}

void SetExifOrientation(ImageMetadata& metadata, int orientation, std::uint32_t width,
                        std::uint32_t height, const ImageLimits& limits)
{
    // Set before the block is parsed, so the field holds the new value even when there is no EXIF
    // block or it cannot be read.
    metadata.orientation = orientation;
    if (metadata.exif.empty())
    {
        return;
    }
    try
    {
        StringSource source(metadata.exif);
        const TiffTree tree = ReadTiffTree(source, limits.maxChunkBytes);
        const bool be = tree.bigEndian;
        // Overwrites a single 16-bit (type 3) or 32-bit (type 4) value with as many bytes in the
        // block's own byte order. The length does not change, so offsets stored in the block, and
        // those in tree for the next patch, stay valid. A tag that is absent or has another type
        // is left alone, not added.
        auto patch = [&](const Ifd& ifd, std::uint16_t tag, std::uint32_t value)
        {
            const IfdEntry* e = ifd.Find(tag);
            if (e == nullptr || e->count != 1 || (e->type != 3 && e->type != 4))
            {
                return;
            }
            std::string bytes;
            if (e->type == 3)
            {
                PutU16(bytes, static_cast<std::uint16_t>(value), be);
            }
            else
            {
                PutU32(bytes, value, be);
            }
            metadata.exif.replace(static_cast<std::size_t>(e->sourceOffset), bytes.size(), bytes);
        };
        patch(tree.ifd0, tifftag::kOrientation, static_cast<std::uint32_t>(orientation));
        patch(tree.exif, tifftag::kPixelXDimension, width);
        patch(tree.exif, tifftag::kPixelYDimension, height);
    }
    catch (const ImageError&)
    {
    }
}

TiffTree ExifTree(const ImageMetadata& metadata, const ImageLimits& limits, ImageNotices& notices)
{
    // Having no EXIF is normal and gives no notice, unlike a block that fails to parse.
    if (metadata.exif.empty())
    {
        return TiffTree();
    }
    try
    {
        StringSource source(metadata.exif);
        return ReadTiffTree(source, limits.maxChunkBytes, true, &notices);
    }
    catch (const ImageError& e)
    {
        notices.Add(std::string("EXIF dropped (") + e.what() + ")");
        return TiffTree();
    }
}

void TakeTiffMetadata(TiffTree& tree, ImageMetadata& m)
{
    const bool be = tree.bigEndian;
    // Moves a tag out of the directory. Removing it keeps the same data from being written a
    // second time in the EXIF block at the end; when the tag is absent, out keeps its value.
    auto take = [&tree](std::uint16_t tag, std::string& out)
    {
        if (const IfdEntry* e = tree.ifd0.Find(tag))
        {
            out = e->value;
        }
        tree.ifd0.Remove(tag);
    };
    take(tifftag::kIcc, m.icc);
    take(tifftag::kXmp, m.xmp);
    take(tifftag::kIptc, m.iptc);
    take(tifftag::kPhotoshop, m.photoshop);
    // The file's own IPTC tag wins, and the Photoshop resources are the fallback. They must have
    // been taken before this.
    if (m.iptc.empty())
    {
        m.iptc = IptcOfPhotoshop(m.photoshop);
    }
    double x = 0;
    double y = 0;
    // 2 is inches, the TIFF default when the unit tag is missing. Below, 3 gives centimetres, 1 no
    // unit, and other values inches.
    double unit = 2;
    const IfdEntry* xr = tree.ifd0.Find(tifftag::kXResolution);
    const IfdEntry* yr = tree.ifd0.Find(tifftag::kYResolution);
    const IfdEntry* ur = tree.ifd0.Find(tifftag::kResolutionUnit);
    // Density is recorded only when both directions are readable and positive; otherwise m.density
    // is left as it was.
    if (xr != nullptr && yr != nullptr && EntryNumber(*xr, be, x) && EntryNumber(*yr, be, y) &&
        x > 0 && y > 0 && (ur == nullptr || EntryNumber(*ur, be, unit)))
    {
        m.density.present = true;
        m.density.unit = unit == 3   ? PixelDensity::Unit::Centimetre
                         : unit == 1 ? PixelDensity::Unit::None
                                     : PixelDensity::Unit::Inch;
        m.density.x = x;
        m.density.y = y;
    }
    // Comes after the resolution entries have been read, since it changes the directory they were
    // found in.
    RemoveImageStructure(tree.ifd0);
    if (!tree.Empty())
    {
        m.exif = WriteExifBlock(tree);
    }
}

std::string PhotoshopWithIptc(const std::string& iptc)
{
    // "8BIM", resource 0x0404, an empty even-padded name, the size, the data.
    std::string out("8BIM\x04\x04\0\0", 8);
    // The size field holds the length without padding: 5 bytes of IPTC store 5, followed by 6
    // bytes, which makes a block of 18.
    PutU32(out, static_cast<std::uint32_t>(iptc.size()), true);
    out += iptc;
    if (iptc.size() % 2 != 0)
    {
        out += '\0';
    }
    return out;
}

namespace
{
// The signatures resource blocks start with: Photoshop's own and those of
// the other programs exiftool names.
bool IsResourceSignature(const std::string& r, std::size_t at)
{
    for (const char* signature : {"8BIM", "PHUT", "DCSR", "AgHg", "MeSa"})
    {
        // Needs at to lie within r, or compare throws; the loop in ForEachBlock has checked that
        // 12 bytes remain.
        if (r.compare(at, 4, signature) == 0)
        {
            return true;
        }
    }
    return false;
}

// Calls block(id, start, end, dataStart, size) for each well-formed
// resource block, where start..end spans the whole block; stops at the
// first malformed one. Returns where the well-formed blocks end.
template <typename Block> std::size_t ForEachBlock(const std::string& r, Block block)
{
    std::size_t at = 0;
    // Moves only after a complete block, so leaving the loop early returns the end of the last
    // good one.
    std::size_t end = 0;
    // 12 bytes is the smallest block: signature 4, id 2, empty padded name 2, size 4.
    while (at + 12 <= r.size() && IsResourceSignature(r, at))
    {
        const std::size_t start = at;
        const auto id = static_cast<std::uint16_t>(ReadU16(r.data() + at + 4, true));
        const std::size_t nameLength = static_cast<unsigned char>(r[at + 6]);
        // The name is a length byte plus its characters, rounded up to an even total: length 0
        // takes 2 bytes, 3 takes 4 and 4 takes 6.
        at += 6 + ((nameLength + 2) & ~std::size_t{1});
        if (at + 4 > r.size())
        {
            break;
        }
        const std::size_t size = ReadU32(r.data() + at, true);
        at += 4;
        // Compared by subtraction, as at + size could overflow where std::size_t has 32 bits; at
        // is known to be within r here.
        if (size > r.size() - at)
        {
            break;
        }
        const std::size_t dataStart = at;
        at += size + size % 2;
        // The last block may lack its padding byte, which puts at one past the end; such a block
        // still counts as well formed.
        end = std::min(at, r.size());
        block(id, start, end, dataStart, size);
    }
    return end;
}
} // namespace

void KeepWellFormedPhotoshop(ImageMetadata& metadata, ImageNotices& notices)
{
    // The callback does nothing, as just the returned end is wanted.
    const std::size_t end = ForEachBlock(metadata.photoshop, [](auto...) {});
    if (end < metadata.photoshop.size())
    {
        notices.Add("Photoshop resources from byte " + std::to_string(end) + " of " +
                    std::to_string(metadata.photoshop.size()) +
                    " dropped (a malformed resource block)");
        // Cut after the notice is built, because its text gives the old size.
        metadata.photoshop.resize(end);
    }
}

std::string IptcOfPhotoshop(const std::string& resources)
{
    std::string iptc;
    ForEachBlock(resources,
                 [&](std::uint16_t id, std::size_t, std::size_t, std::size_t data, std::size_t size)
                 {
                     // The first block 0x0404 that holds data wins; later ones are ignored.
                     if (id == 0x0404 && iptc.empty())
                     {
                         iptc = resources.substr(data, size);
                     }
                 });
    return iptc;
}

std::string PhotoshopWithoutIptc(const std::string& resources)
{
    std::string out;
    ForEachBlock(resources,
                 [&](std::uint16_t id, std::size_t start, std::size_t end, std::size_t, std::size_t)
                 {
                     if (id != 0x0404)
                     {
                         // Copies whole blocks, header and padding included, so the kept ones stay
                         // byte for byte the same.
                         out += resources.substr(start, end - start);
                     }
                 });
    return out;
}

std::string PhotoshopBlocks(const ImageMetadata& metadata)
{
    // IPTC already in the resources is used as it stands, even if metadata.iptc differs, so that
    // the file does not carry two sets of records.
    if (metadata.iptc.empty() || !IptcOfPhotoshop(metadata.photoshop).empty())
    {
        return metadata.photoshop;
    }
    return metadata.photoshop + PhotoshopWithIptc(metadata.iptc);
}

void NoteDroppedChunks(const ImageMetadata& metadata, const char* target, ImageNotices& notices)
{
    std::string types;
    for (const RawChunk& chunk : metadata.pngChunks)
    {
        // Lists a repeated type once: tEXt, tEXt, zTXt becomes "tEXt, zTXt".
        if (types.find(chunk.type) == std::string::npos)
        {
            types += (types.empty() ? "" : ", ") + chunk.type;
        }
    }
    if (!types.empty())
    {
        notices.Add("PNG chunks " + types + " dropped (" + target +
                    " files have no place for them)");
    }
    if (!metadata.jpegSegments.empty())
    {
        notices.Add(std::string("JPEG comments and application segments dropped (") + target +
                    " files have no place for them)");
    }
}
