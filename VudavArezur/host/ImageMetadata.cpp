/*
 * Reads, patches and converts the metadata kept beside a bitmap. The EXIF block stays a string of
 * raw bytes, and each function that needs its fields parses it anew with ReadTiffTree, bounded by
 * maxChunkBytes. An unreadable block is no failure: reading and patching leave it alone, while
 * ExifTree gives an empty tree and a notice. The other functions wrap IPTC data for Photoshop and
 * report what a target format can't hold.
 */
#include "ImageMetadata.h"

#include <exception>

// Orientation starts at 1, and stays so when the tag is missing, isn't a number or lies outside 1
// to 8.
void ReadExifFields(ImageMetadata& metadata, const ImageLimits& limits)
{
    metadata.orientation = 1;
    if (metadata.exif.empty())
    {
        return;
    }
    try
    {
        StringSource source(metadata.exif);
        const TiffTree tree = ReadTiffTree(source, limits.maxChunkBytes);
        const IfdEntry* entry = tree.ifd0.Find(tifftag::kOrientation);
        double value = 0;
        if (entry != nullptr && EntryNumber(*entry, tree.bigEndian, value) && value >= 1 &&
            value <= 8)
        {
            metadata.orientation = static_cast<int>(value);
        }
    }
    catch (const ImageError&)
    {
        // An unreadable block is carried as it is.
    }
}

// The orientation field is set even without an EXIF block; the block is changed only where it
// already has the tags.
void SetExifOrientation(ImageMetadata& metadata, int orientation, std::uint32_t width,
                        std::uint32_t height, const ImageLimits& limits)
{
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
        auto patch = [&](const Ifd& ifd, std::uint16_t tag, std::uint32_t value)
        {
            const IfdEntry* e = ifd.Find(tag);
            // Only a single 16-bit (type 3) or 32-bit (type 4) value is patched; no tag is added.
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
            // Overwrites 2 or 4 bytes with as many, in the block's own byte order, so the block
            // keeps its length and the offsets of the parsed tree stay right for the next patch.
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

// Returns the parsed tree for a caller that needs more than the orientation. An empty block gives
// an empty tree without a notice.
TiffTree ExifTree(const ImageMetadata& metadata, const ImageLimits& limits, ImageNotices& notices)
{
    if (metadata.exif.empty())
    {
        return TiffTree();
    }
    try
    {
        StringSource source(metadata.exif);
        return ReadTiffTree(source, limits.maxChunkBytes);
    }
    catch (const ImageError& e)
    {
        notices.Add(std::string("EXIF dropped (") + e.what() + ")");
        return TiffTree();
    }
}

// The header string is built with an explicit length, since its zero bytes would end a C string
// early.
std::string PhotoshopWithIptc(const std::string& iptc)
{
    // "8BIM", resource 0x0404, an empty even-padded name, the size, the data.
    std::string out("8BIM\x04\x04\0\0", 8);
    PutU32(out, static_cast<std::uint32_t>(iptc.size()), true);
    out += iptc;
    // The size field leaves out the padding byte: 5 bytes of IPTC give a size of 5 and a resource
    // of 8 + 4 + 5 + 1 = 18 bytes.
    if (iptc.size() % 2 != 0)
    {
        out += '\0';
    }
    return out;
}

// Adds at most one notice for each kind, however many chunks or segments there are.
void NoteDroppedChunks(const ImageMetadata& metadata, const char* target, ImageNotices& notices)
{
    if (!metadata.pngChunks.empty())
    {
        notices.Add(std::string("PNG text and colour chunks dropped (") + target +
                    " files have no place for them)");
    }
    if (!metadata.jpegSegments.empty())
    {
        notices.Add(std::string("JPEG comments and application segments dropped (") + target +
                    " files have no place for them)");
    }
}
