// What a HEIF file declares, checked before libheif sees it: the "ispe"
// size of every image item, tiles too, and the canvas of every grid and
// overlay item, which libheif allocates whole before it decodes the tiles
// into it and checks only side by side; and that every image a grid,
// overlay or identity item is derived from is an image item of the file,
// which libheif asserts (ending the process) rather than checks; and that
// the tiles of a grid, all of one size, cover its canvas.
#include "HeifCodec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace
{
struct Span
{
    const unsigned char* data;
    std::size_t size;
};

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
    while (span.size - at >= 8)
    {
        std::uint64_t size = ReadBig(span.data + at, 4);
        const unsigned char* type = span.data + at + 4;
        std::size_t header = 8;
        if (size == 1)
        {
            if (span.size - at < 16)
            {
                throw ImageError("damaged or truncated HEIF file (a box runs past its end)");
            }
            size = ReadBig(span.data + at + 8, 8);
            header = 16;
        }
        else if (size == 0)
        {
            size = span.size - at;
        }
        if (size < header || size > span.size - at)
        {
            // libheif reads on past such a box, taking what is missing as zeros.
            throw ImageError("damaged or truncated HEIF file (a box runs past its end)");
        }
        visit(type, Span{span.data + at + header, static_cast<std::size_t>(size) - header});
        at += static_cast<std::size_t>(size);
    }
}

bool Is(const unsigned char* type, const char* name)
{
    return std::memcmp(type, name, 4) == 0;
}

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
                   if (v < 2)
                   {
                       return;
                   }
                   const auto id = static_cast<std::uint32_t>(e.Take(v == 2 ? 2 : 4));
                   e.Take(2);
                   const unsigned char* itemType = infe.data + e.at;
                   e.Take(4);
                   items.emplace(id, std::string(reinterpret_cast<const char*>(itemType), 4));
               });
    return items;
}

bool IsImageType(const std::string& type)
{
    return type == "hvc1" || type == "grid" || type == "iden" || type == "iovl" || type == "av01" ||
           type == "vvc1";
}

// The images each derived image is made of, by its "dimg" references;
// every one must name an image item.
std::map<std::uint32_t, std::vector<std::uint32_t>>
Derivations(Span iref, const std::map<std::uint32_t, std::string>& types)
{
    std::map<std::uint32_t, std::vector<std::uint32_t>> derivations;
    Reader r{iref};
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
                   const auto from = static_cast<std::uint32_t>(e.Take(wide ? 4 : 2));
                   const std::uint64_t count = e.Take(2);
                   std::vector<std::uint32_t>& parts = derivations[from];
                   for (std::uint64_t i = 0; i < count; ++i)
                   {
                       const auto id = static_cast<std::uint32_t>(e.Take(wide ? 4 : 2));
                       const auto to = types.find(id);
                       if (to == types.end() || !IsImageType(to->second))
                       {
                           throw ImageError(
                               "damaged HEIF file (an image is derived from a missing image)");
                       }
                       parts.push_back(id);
                   }
               });
    return derivations;
}

using Size = std::pair<std::uint64_t, std::uint64_t>;

// The "ispe" size of each item, by the item property associations.
std::map<std::uint32_t, Size> ItemSizes(Span iprp)
{
    std::vector<Size> properties; // by index - 1; {0, 0} for other properties
    Span ipma{nullptr, 0};
    ForEachBox(iprp,
               [&](const unsigned char* type, Span box)
               {
                   if (Is(type, "ipma") && ipma.data == nullptr)
                   {
                       ipma = box;
                   }
                   if (!Is(type, "ipco") || !properties.empty())
                   {
                       return;
                   }
                   ForEachBox(
                       box,
                       [&](const unsigned char* property, Span payload)
                       {
                           Size size{0, 0};
                           if (Is(property, "ispe") && payload.size >= 12)
                           {
                               size = {ReadBig(payload.data + 4, 4), ReadBig(payload.data + 8, 4)};
                           }
                           properties.push_back(size);
                       });
               });
    std::map<std::uint32_t, Size> sizes;
    if (ipma.data == nullptr)
    {
        return sizes;
    }
    Reader r{ipma};
    const unsigned version = static_cast<unsigned>(r.Take(1));
    const bool wideIndex = (r.Take(3) & 1) != 0;
    const std::uint64_t entries = r.Take(4);
    for (std::uint64_t i = 0; i < entries; ++i)
    {
        const auto id = static_cast<std::uint32_t>(r.Take(version < 1 ? 2 : 4));
        const std::uint64_t associations = r.Take(1);
        for (std::uint64_t a = 0; a < associations; ++a)
        {
            const std::uint64_t index = r.Take(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
            if (index >= 1 && index <= properties.size() && properties[index - 1].first != 0 &&
                sizes.count(id) == 0)
            {
                sizes[id] = properties[index - 1];
            }
        }
    }
    return sizes;
}

// Where an item's data is: its first bytes, from the file or the idat box,
// and the length of all its extents together (what a decoder is given).
struct Location
{
    Span data{nullptr, 0};
    std::uint64_t length = 0;
};

std::map<std::uint32_t, Location> ItemLocations(Span file, const Meta& meta)
{
    std::map<std::uint32_t, Location> locations;
    Reader r{meta.iloc};
    const unsigned version = static_cast<unsigned>(r.Take(1));
    r.Take(3);
    const unsigned sizes = static_cast<unsigned>(r.Take(2));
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
        const Span from = method == 0 ? file : method == 1 ? meta.idat : Span{nullptr, 0};
        Location location;
        for (std::uint64_t e = 0; e < extents; ++e)
        {
            r.Take(indexSize);
            const std::uint64_t offset = base + r.Take(offsetSize);
            const std::uint64_t length = r.Take(lengthSize);
            // Length 0: to the end of the file or idat box.
            const std::uint64_t rest = offset < from.size ? from.size - offset : 0;
            location.length += length == 0 ? rest : std::min(length, rest);
            if (e == 0 && rest > 0)
            {
                location.data = Span{from.data + offset, static_cast<std::size_t>(rest)};
            }
        }
        locations.emplace(id, location);
    }
    return locations;
}

// At most this many images in a grid or overlay: each is decoded apart,
// at a cost of its own beyond its pixels. Cameras and phones write tiles
// of 512 x 512 (192 for a 48-megapixel photo, 768 for 200 megapixels).
constexpr std::size_t kMaxTiles = 2048;

// At most this many coded bytes per pixel of the tiles, plus a few
// kilobytes for each tile's headers: lossless 4:4:4 coding at 10 bits, the
// most an encoder writes, stays under 4. More can only be data that tiles
// share or that the decoder reads as further pictures, decoded for
// nothing.
constexpr std::uint64_t kMaxCodedBytesPerPixel = 8;
constexpr std::uint64_t kTileHeaderBytes = 4096;

// The canvas of a grid or overlay item within the limits, of a bounded
// number of images; a grid's tiles, all of one size, cover it (libheif
// leaves what they miss unwritten) with no row or column wholly outside
// it, and their coded data is in proportion to their pixels.
void CheckCanvas(Span data, bool overlay, const std::vector<std::uint32_t>& tiles,
                 const std::map<std::uint32_t, Size>& sizes,
                 const std::map<std::uint32_t, Location>& locations, const ImageLimits& limits)
{
    Reader r{data};
    r.Take(1);
    const bool wide = (r.Take(1) & 1) != 0;
    std::uint64_t rows = 0;
    std::uint64_t columns = 0;
    if (overlay)
    {
        r.Take(8); // the fill colour
    }
    else
    {
        rows = r.Take(1) + 1;
        columns = r.Take(1) + 1;
    }
    const std::uint64_t width = r.Take(wide ? 4 : 2);
    const std::uint64_t height = r.Take(wide ? 4 : 2);
    CheckImageSize(width, height, limits);
    if (tiles.size() > kMaxTiles)
    {
        throw ImageError("a HEIF " + std::string(overlay ? "overlay of " : "grid of ") +
                         std::to_string(tiles.size()) + " images is more than the limit of " +
                         std::to_string(kMaxTiles));
    }
    if (overlay || tiles.size() != rows * columns)
    {
        return; // libheif refuses a grid of another number of tiles
    }
    const auto first = sizes.find(tiles.front());
    bool covered = first != sizes.end() && columns * first->second.first >= width &&
                   rows * first->second.second >= height &&
                   (columns - 1) * first->second.first < width &&
                   (rows - 1) * first->second.second < height;
    std::uint64_t coded = 0;
    for (std::uint32_t tile : tiles)
    {
        const auto size = sizes.find(tile);
        covered = covered && size != sizes.end() && size->second == first->second;
        const auto location = locations.find(tile);
        coded += location != locations.end() ? location->second.length : 0;
    }
    if (!covered)
    {
        throw ImageError("damaged HEIF file (the tiles of a grid do not cover it)");
    }
    const std::uint64_t pixels = first->second.first * first->second.second * tiles.size();
    if (coded > kMaxCodedBytesPerPixel * pixels + kTileHeaderBytes * tiles.size())
    {
        throw ImageError("a HEIF grid's tiles hold " + std::to_string(coded) +
                         " bytes of coded data for " + std::to_string(pixels) +
                         " pixels, more than the limit of " +
                         std::to_string(kMaxCodedBytesPerPixel) + " bytes per pixel");
    }
}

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
                                      const std::uint64_t width = r.Take(4);
                                      CheckImageSize(width, r.Take(4), limits);
                                  }
                              });
               });
}
} // namespace

void CheckHeifStructure(const std::vector<unsigned char>& data, const ImageLimits& limits)
{
    const Span file{data.data(), data.size()};
    Meta meta;
    ForEachBox(file,
               [&](const unsigned char* type, Span box)
               {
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
                                  if (slot != nullptr && slot->data == nullptr)
                                  {
                                      *slot = payload;
                                  }
                              });
               });
    if (meta.iprp.data != nullptr)
    {
        CheckSpatialExtents(meta.iprp, limits);
    }
    if (meta.iinf.data == nullptr)
    {
        return;
    }
    const std::map<std::uint32_t, std::string> types = ItemTypes(meta.iinf);
    const auto derivations = meta.iref.data != nullptr
                                 ? Derivations(meta.iref, types)
                                 : std::map<std::uint32_t, std::vector<std::uint32_t>>();
    if (meta.iloc.data == nullptr)
    {
        return;
    }
    const std::map<std::uint32_t, Size> sizes =
        meta.iprp.data != nullptr ? ItemSizes(meta.iprp) : std::map<std::uint32_t, Size>();
    const std::map<std::uint32_t, Location> locations = ItemLocations(file, meta);
    for (const auto& [id, type] : types)
    {
        const auto canvas = locations.find(id);
        if ((type != "grid" && type != "iovl") || canvas == locations.end() ||
            canvas->second.data.data == nullptr)
        {
            continue;
        }
        const auto parts = derivations.find(id);
        CheckCanvas(canvas->second.data, type == "iovl",
                    parts != derivations.end() ? parts->second : std::vector<std::uint32_t>(),
                    sizes, locations, limits);
    }
}
