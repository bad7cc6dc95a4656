// The TIFF structure that EXIF blocks and TIFF files share: image file
// directories (IFDs) of tagged entries. The reader is bounded: every value
// is checked against the source's size and a byte budget before it is
// copied. Values stay as the raw bytes of their byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IfdEntry
{
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::string value;
    // Where the value (or the inline value field) lies in the source.
    std::uint64_t sourceOffset = 0;
};

struct Ifd
{
    std::vector<IfdEntry> entries;

    const IfdEntry* Find(std::uint16_t tag) const;
    void Remove(std::uint16_t tag);
    // Replaces or adds the entry.
    void Set(IfdEntry entry);
};

// IFD0 with the EXIF, GPS and interoperability IFDs it points to, and IFD1
// with its thumbnail. The pointer entries themselves are left out; the
// writer makes them.
struct TiffTree
{
    bool bigEndian = false;
    Ifd ifd0;
    Ifd exif;
    Ifd gps;
    Ifd interop;
    Ifd ifd1;
    std::string thumbnail;

    bool Empty() const;
};

// Random access to the bytes being parsed.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Throws ImageError unless offset + length lies within Size().
    virtual void Read(std::uint64_t offset, std::size_t length, char* out) = 0;
};

// Bytes in memory, which must outlive the source.
class StringSource : public ByteSource
{
public:
    explicit StringSource(const std::string& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}
    StringSource(const void* data, std::size_t size)
        : m_data(static_cast<const char*>(data)), m_size(size)
    {
    }
    std::uint64_t Size() const override { return m_size; }
    void Read(std::uint64_t offset, std::size_t length, char* out) override;

private:
    const char* m_data;
    std::size_t m_size;
};

// Parses a classic TIFF structure from its header at offset 0. budget is
// the most value bytes it may copy. IFD1 is read as an EXIF block's
// thumbnail directory when withIfd1 (in a TIFF file it is the next page).
// Throws ImageError on anything malformed. A pointer to a directory already
// read (a loop back to IFD0, say) is dropped, with a notice when notices is
// given.
class ImageNotices;
TiffTree ReadTiffTree(ByteSource& source, std::size_t budget, bool withIfd1 = true,
                      ImageNotices* notices = nullptr);

// The bytes of tree's IFDs placed at base (offsets count from the header,
// which lies at 0); IFD0 first, its next-IFD link to IFD1 unless withIfd1 is
// false.
std::string WriteTiffIfds(const TiffTree& tree, std::uint32_t base, bool withIfd1);

// A whole EXIF block: header and IFDs.
std::string WriteExifBlock(const TiffTree& tree);

// Integers in the tree's byte order.
std::uint16_t ReadU16(const char* p, bool bigEndian);
std::uint32_t ReadU32(const char* p, bool bigEndian);
void PutU16(std::string& out, std::uint16_t value, bool bigEndian);
void PutU32(std::string& out, std::uint32_t value, bool bigEndian);

// SHORT (type 3) or LONG (type 4) values.
IfdEntry NumbersEntry(std::uint16_t tag, std::uint16_t type,
                      const std::vector<std::uint32_t>& values, bool bigEndian);
IfdEntry ShortEntry(std::uint16_t tag, std::uint16_t value, bool bigEndian);
IfdEntry LongEntry(std::uint16_t tag, std::uint32_t value, bool bigEndian);
// An unsigned rational from a non-negative number, exact for whole numbers.
IfdEntry RationalEntry(std::uint16_t tag, double value, bool bigEndian);
IfdEntry BytesEntry(std::uint16_t tag, std::uint16_t type, const std::string& bytes);
// The first value of a SHORT or LONG entry, or of a RATIONAL as a number.
bool EntryNumber(const IfdEntry& entry, bool bigEndian, double& value);

// Tags of an image's layout (size, samples, compression, strips, tiles,
// colour map and the like), which a writer makes anew for its pixels.
bool IsImageStructureTag(std::uint16_t tag);
void RemoveImageStructure(Ifd& ifd);

// Tags the structure gives meaning to.
namespace tifftag
{
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kResolutionUnit = 296;
constexpr std::uint16_t kXmp = 700;
constexpr std::uint16_t kIptc = 33723;
constexpr std::uint16_t kPhotoshop = 34377;
constexpr std::uint16_t kExifIfd = 34665;
constexpr std::uint16_t kIcc = 34675;
constexpr std::uint16_t kGpsIfd = 34853;
constexpr std::uint16_t kInteropIfd = 40965;
constexpr std::uint16_t kThumbnailOffset = 513;
constexpr std::uint16_t kThumbnailLength = 514;
constexpr std::uint16_t kPixelXDimension = 40962;
constexpr std::uint16_t kPixelYDimension = 40963;
} // namespace tifftag
