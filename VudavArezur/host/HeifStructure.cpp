// What a HEIF file declares, checked before libheif sees it: the "ispe"
// size of every image item, tiles too, and the canvas of every grid and
// overlay item, which libheif allocates whole before it decodes the tiles
// into it and checks only side by side; and that every image a grid,
// overlay or identity item is derived from is an image item of the file,
// which libheif asserts (ending the process) rather than checks.
#include "PhotoCodecs.h"

#include <cstring>
#include <map>
#include <string>

namespace
{
// A view into bytes owned elsewhere: every span made here points into the vector given to
// CheckHeifStructure, so none may outlive that call.
struct Span
{
    const unsigned char* data;
    std::size_t size;
};

// Reads a big-endian number: the bytes 00 00 01 02 give 258. With bytes == 0 it reads nothing and
// gives 0, which ItemData needs for fields the file declares as zero wide. It checks no bounds;
// the callers do that first.
std::uint64_t ReadBig(const unsigned char* p, std::size_t bytes)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
    {
        v = v << 8 | p[i];
    }
    return v;
}

// A cursor over one box's payload; reading past its end throws.
struct Reader
{
    Span span;
    std::size_t at = 0;

    std::uint64_t Take(std::size_t bytes)
    {
        // at never passes span.size, so the subtraction can't wrap. Testing at + bytes > span.size
        // instead could overflow.
        if (bytes > span.size - at)
        {
            throw ImageError("damaged HEIF file (a box ends early)");
        }
        const std::uint64_t v = ReadBig(span.data + at, bytes);
        at += bytes;
        return v;
    }
};

// Calls visit(type, payload) for each box in span.
template <typename Visit> void ForEachBox(Span span, Visit visit)
{
    std::size_t at = 0;
    // Fewer than 8 bytes left can't hold a box header, so a short tail is ignored.
    while (span.size - at >= 8)
    {
        std::uint64_t size = ReadBig(span.data + at, 4);
        const unsigned char* type = span.data + at + 4;
        std::size_t header = 8;
        // A size of 1 means that the real size follows the type as 64 bits; a size of 0 means that
        // the box runs to the end of the enclosing span.
        if (size == 1)
        {
            if (span.size - at < 16)
            {
                return;
            }
            size = ReadBig(span.data + at + 8, 8);
            header = 16;
        }
        else if (size == 0)
        {
            size = span.size - at;
        }
        // The size counts the header as well. A size below it, such as 4, would make the payload
        // length wrap below zero. The test also keeps the loop finite and in bounds: each step
        // advances by 8 bytes or more and never beyond the span.
        if (size < header || size > span.size - at)
        {
            return; // libheif reports the damage
        }
        visit(type, Span{span.data + at + header, static_cast<std::size_t>(size) - header});
        at += static_cast<std::size_t>(size);
    }
}

bool Is(const unsigned char* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

// Payloads of the boxes the checks need, without their headers. Null data means that the box
// wasn't found, which differs from a box found with an empty payload.
struct Meta
{
    Span iinf{nullptr, 0};
    Span iloc{nullptr, 0};
    Span idat{nullptr, 0};
    Span iprp{nullptr, 0};
    Span iref{nullptr, 0};
};

// The item types by id.
std::map<std::uint32_t, std::string> ItemTypes(Span iinf)
{
    std::map<std::uint32_t, std::string> items;
    Reader r{iinf};
    // Version 0 has a 16-bit entry count, later ones 32 bits. The count is read past and not used:
    // the walk below goes by the boxes that are there.
    const unsigned version = static_cast<unsigned>(r.Take(1));
    r.Take(3);
    r.Take(version == 0 ? 2 : 4);
    ForEachBox(Span{iinf.data + r.at, iinf.size - r.at},
               [&](const unsigned char* type, Span infe)
               {
                   if (!Is(type, "infe"))
                   {
                       return;
                   }
                   Reader e{infe};
                   const unsigned v = static_cast<unsigned>(e.Take(1));
                   e.Take(3);
                   // Entries before version 2 have no four-character item type, so those items
                   // don't appear in the map.
                   if (v < 2)
                   {
                       return;
                   }
                   const auto id = static_cast<std::uint32_t>(e.Take(v == 2 ? 2 : 4));
                   e.Take(2);
                   // The pointer is taken before Take(4) moves on, but the bytes are used only
                   // after Take has proved that all four are there.
                   const unsigned char* itemType = infe.data + e.at;
                   e.Take(4);
                   // emplace keeps the first type when an id is repeated.
                   items.emplace(id, std::string(reinterpret_cast<const char*>(itemType), 4));
               });
    return items;
}

// Covers coded images and derived ones alike, since a derived image may itself be the source of
// another. Metadata items such as Exif are not images.
bool IsImageType(const std::string& type)
{
    return type == "hvc1" || type == "grid" || type == "iden" || type == "iovl" || type == "av01" ||
           type == "vvc1";
}

// Every "dimg" reference from a derived image names an image item.
void CheckDerivations(Span iref, const std::map<std::uint32_t, std::string>& types)
{
    Reader r{iref};
    // A nonzero version widens the item ids, both source and target, from 16 to 32 bits.
    const bool wide = r.Take(1) != 0;
    r.Take(3);
    ForEachBox(Span{iref.data + r.at, iref.size - r.at},
               [&](const unsigned char* type, Span reference)
               {
                   if (!Is(type, "dimg"))
                   {
                       return;
                   }
                   Reader e{reference};
                   // Skips the id of the derived item; only the ids it refers to are checked.
                   e.Take(wide ? 4 : 2);
                   const std::uint64_t count = e.Take(2);
                   for (std::uint64_t i = 0; i < count; ++i)
                   {
                       const auto to = types.find(static_cast<std::uint32_t>(e.Take(wide ? 4 : 2)));
                       // Both an id without a known type and an id of a non-image item are
                       // refused.
                       if (to == types.end() || !IsImageType(to->second))
                       {
                           throw ImageError(
                               "damaged HEIF file (an image is derived from a missing image)");
                       }
                   }
               });
}

// The first bytes of an item's data, from the file or the idat box.
Span ItemData(Span file, const Meta& meta, std::uint32_t wanted)
{
    Reader r{meta.iloc};
    const unsigned version = static_cast<unsigned>(r.Take(1));
    r.Take(3);
    const unsigned sizes = static_cast<unsigned>(r.Take(2));
    // Four widths in bytes, packed as 4 bits each: 0x4440 gives offsets, lengths and bases of 4
    // bytes and no index. The last 4 bits count as the index width only from version 1 on.
    const unsigned offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15,
                   baseSize = (sizes >> 4) & 15, indexSize = version >= 1 ? sizes & 15 : 0;
    const std::uint64_t count = r.Take(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const auto id = static_cast<std::uint32_t>(r.Take(version < 2 ? 2 : 4));
        const unsigned method = version >= 1 ? static_cast<unsigned>(r.Take(2) & 15) : 0;
        r.Take(2);
        const std::uint64_t base = r.Take(baseSize);
        const std::uint64_t extents = r.Take(2);
        std::uint64_t offset = 0;
        // Only the first extent's offset is kept, but all fields of all extents must be read, or
        // the next item would start at the wrong byte.
        for (std::uint64_t e = 0; e < extents; ++e)
        {
            r.Take(indexSize);
            const std::uint64_t extentOffset = r.Take(offsetSize);
            r.Take(lengthSize);
            if (e == 0)
            {
                offset = base + extentOffset;
            }
        }
        // Method 0 counts offsets from the start of the file, method 1 from the start of the idat
        // payload. Other methods are passed over.
        if (id == wanted && extents > 0 && method <= 1)
        {
            const Span from = method == 0 ? file : meta.idat;
            // Without an idat box from.size is 0, so this also keeps the null pointer from being
            // used.
            if (offset < from.size)
            {
                return Span{from.data + offset, from.size - static_cast<std::size_t>(offset)};
            }
        }
    }
    return Span{nullptr, 0};
}

// Reads the start of a grid's or overlay's data. For a grid, 00 00 01 01 04 00 03 00 is version 0,
// flags 0, two bytes for rows and columns, then width 1024 and height 768. Bit 0 of the flags
// widens both sides to 32 bits.
void CheckCanvas(Span data, bool overlay, const ImageLimits& limits)
{
    Reader r{data};
    r.Take(1);
    const bool wide = (r.Take(1) & 1) != 0;
    r.Take(overlay ? 8 : 2); // the overlay's fill colour, or the grid's rows and columns
    const std::uint64_t width = r.Take(wide ? 4 : 2);
    const std::uint64_t height = r.Take(wide ? 4 : 2);
    CheckImageSize(width, height, limits);
}

// Checks each "ispe" in the property container itself, without looking up which item uses it.
void CheckSpatialExtents(Span iprp, const ImageLimits& limits)
{
    ForEachBox(iprp,
               [&](const unsigned char* type, Span ipco)
               {
                   if (!Is(type, "ipco"))
                   {
                       return;
                   }
                   ForEachBox(ipco,
                              [&](const unsigned char* property, Span ispe)
                              {
                                  if (Is(property, "ispe"))
                                  {
                                      Reader r{ispe};
                                      r.Take(4);
                                      // Width gets its own statement because C++ doesn't fix the
                                      // order in which arguments are evaluated: two Take calls
                                      // inside one call could swap the sides.
                                      const std::uint64_t width = r.Take(4);
                                      CheckImageSize(width, r.Take(4), limits);
                                  }
                              });
               });
}
} // namespace

// Works in two passes, because the boxes may come in any order: first it notes where they are,
// then it checks them. Returning means only that no check failed; a violation or a box that ends
// early throws ImageError.
void CheckHeifStructure(const std::vector<unsigned char>& data, const ImageLimits& limits)
{
    const Span file{data.data(), data.size()};
    Meta meta;
    ForEachBox(file,
               [&](const unsigned char* type, Span box)
               {
                   // The first 4 bytes of a meta payload are version and flags; its child boxes
                   // begin after them.
                   if (!Is(type, "meta") || box.size < 4)
                   {
                       return;
                   }
                   ForEachBox(Span{box.data + 4, box.size - 4},
                              [&](const unsigned char* child, Span payload)
                              {
                                  Span* slot = Is(child, "iinf")   ? &meta.iinf
                                               : Is(child, "iloc") ? &meta.iloc
                                               : Is(child, "idat") ? &meta.idat
                                               : Is(child, "iprp") ? &meta.iprp
                                               : Is(child, "iref") ? &meta.iref
                                                                   : nullptr;
                                  // The first box of each kind wins, also across several meta
                                  // boxes.
                                  if (slot != nullptr && slot->data == nullptr)
                                  {
                                      *slot = payload;
                                  }
                              });
               });
    // Done before the item table is needed, so declared sizes are checked even in a file without
    // one.
    if (meta.iprp.data != nullptr)
    {
        CheckSpatialExtents(meta.iprp, limits);
    }
    if (meta.iinf.data == nullptr)
    {
        return;
    }
    const std::map<std::uint32_t, std::string> types = ItemTypes(meta.iinf);
    if (meta.iref.data != nullptr)
    {
        CheckDerivations(meta.iref, types);
    }
    if (meta.iloc.data == nullptr)
    {
        return;
    }
    for (const auto& [id, type] : types)
    {
        // Only these two types carry a canvas size in their own data.
        if (type != "grid" && type != "iovl")
        {
            continue;
        }
        const Span canvas = ItemData(file, meta, id);
        if (canvas.data != nullptr)
        {
            CheckCanvas(canvas, type == "iovl", limits);
        }
    }
}
