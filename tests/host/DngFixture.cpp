// A small DNG file: a little-endian TIFF whose one image is 16-bit Bayer
// (RGGB) sensor data with the few tags a raw converter needs, turned by
// its orientation tag. Written byte by byte, so no codec under test made it.
#include "DngFixture.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Both sizes are even, so the 2 x 2 colour pattern fits a whole number of times.
constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kHeight = 24;

// One directory entry before its place in the file is known. The value is already in file byte
// order, and count is the number of values, not bytes: one RATIONAL has count 1 but takes 8 bytes.
struct Entry
{
    std::uint16_t tag;
    std::uint16_t type; // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
    std::vector<std::uint8_t> value;
    std::uint32_t count;
};

// Low byte first, whatever the machine's own order; bits above the lowest 16 are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

Entry Shorts(std::uint16_t tag, std::initializer_list<std::uint32_t> values)
{
    Entry e{tag, 3, {}, static_cast<std::uint32_t>(values.size())};
    for (std::uint32_t v : values)
    {
        Put16(e.value, v);
    }
    return e;
}

Entry Long(std::uint16_t tag, std::uint32_t value)
{
    Entry e{tag, 4, {}, 1};
    Put32(e.value, value);
    return e;
}

Entry Bytes(std::uint16_t tag, std::initializer_list<std::uint8_t> values)
{
    return Entry{tag, 1, values, static_cast<std::uint32_t>(values.size())};
}

// The terminating zero belongs to the value and is counted: "Vudav" gives 6 bytes and a count of
// 6.
Entry Text(std::uint16_t tag, const std::string& text)
{
    Entry e{tag, 2, std::vector<std::uint8_t>(text.begin(), text.end()), 0};
    e.value.push_back(0);
    e.count = static_cast<std::uint32_t>(e.value.size());
    return e;
}

// Rationals of numerator / 10000.
Entry Rationals(std::uint16_t tag, std::uint16_t type, std::initializer_list<int> tenThousandths)
{
    Entry e{tag, type, {}, static_cast<std::uint32_t>(tenThousandths.size())};
    for (int v : tenThousandths)
    {
        // The cast keeps the two's complement bits of negative numbers: -2000 becomes 0xFFFFF830,
        // written as 30 F8 FF FF and read back as signed under type 10.
        Put32(e.value, static_cast<std::uint32_t>(v));
        Put32(e.value, 10000);
    }
    return e;
}

// Smooth colour areas, so the demosaicked result has real structure.
std::vector<std::uint8_t> SensorData()
{
    std::vector<std::uint8_t> data;
    for (std::uint32_t y = 0; y < kHeight; ++y)
    {
        for (std::uint32_t x = 0; x < kWidth; ++x)
        {
            const bool red = y % 2 == 0 && x % 2 == 0;
            const bool blue = y % 2 == 1 && x % 2 == 1;
            // The arithmetic is unsigned, so the falling blue ramp must not pass zero. At the last
            // row, y = 23, it is still 3500 - 2760 = 740; a taller image would need a flatter
            // slope.
            const std::uint32_t level = red    ? 300 + 150 * x
                                        : blue ? 3500 - 120 * y
                                               : 800 + 90 * (x + y);
            Put16(data, level);
        }
    }
    return data;
}
} // namespace

bool WriteDng(const std::string& path)
{
    const std::vector<std::uint8_t> sensor = SensorData();
    // The header takes 8 bytes: byte order mark, the number 42 and the directory's offset. The
    // sensor data follows directly.
    const std::uint32_t dataOffset = 8;
    // TIFF wants the entries in ascending order of their tags, so a new one has to go in its
    // place. The image is a single strip: tag 278 gives all rows to it and tag 279 its whole size.
    std::vector<Entry> entries = {
        Long(254, 0),
        Long(256, kWidth),
        Long(257, kHeight),
        Shorts(258, {16}),
        Shorts(259, {1}),
        Shorts(262, {32803}), // colour filter array
        Text(271, "Vudav"),
        Text(272, "Fixture"),
        Long(273, dataOffset),
        Shorts(274, {6}), // turned 90 degrees clockwise for viewing
        Shorts(277, {1}),
        Long(278, kHeight),
        Long(279, static_cast<std::uint32_t>(sensor.size())),
        Shorts(284, {1}),
        Shorts(33421, {2, 2}),
        Bytes(33422, {0, 1, 1, 2}),
        Bytes(50706, {1, 4, 0, 0}),
        Bytes(50707, {1, 1, 0, 0}),
        Text(50708, "Vudav Fixture"),
        Shorts(50714, {0}),
        Shorts(50717, {4095}),
        Rationals(50721, 10, {9000, -2000, -500, -3000, 11000, 1500, -400, 1800, 6000}),
        Rationals(50728, 5, {5000, 10000, 7000}),
        Shorts(50778, {21}),
    };

    std::vector<std::uint8_t> file = {'I', 'I', 42, 0};
    // 32 * 24 samples of 2 bytes are 1536 bytes, so the directory starts at 1544. With 24 entries
    // of 12 bytes, the 2-byte count and the 4-byte end mark, the outside values start at 1838.
    const std::uint32_t ifdOffset = dataOffset + static_cast<std::uint32_t>(sensor.size());
    Put32(file, ifdOffset);
    file.insert(file.end(), sensor.begin(), sensor.end());
    // The directory, then the values that do not fit in an entry.
    std::uint32_t extra = ifdOffset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::vector<std::uint8_t> values;
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries)
    {
        Put16(file, e.tag);
        Put16(file, e.type);
        Put32(file, e.count);
        // A value of up to 4 bytes stands in the entry itself, in place of an offset, filled up
        // with zeros behind it: the SHORT 6 becomes 06 00 00 00.
        if (e.value.size() <= 4)
        {
            std::vector<std::uint8_t> inline4 = e.value;
            inline4.resize(4, 0);
            file.insert(file.end(), inline4.begin(), inline4.end());
        }
        else
        {
            Put32(file, extra + static_cast<std::uint32_t>(values.size()));
            values.insert(values.end(), e.value.begin(), e.value.end());
            // TIFF offsets must be even, so an odd value is padded to keep the next one aligned.
            // The padding is not part of the entry's count.
            if (values.size() % 2 != 0)
            {
                values.push_back(0);
            }
        }
    }
    // No further directory follows. These are the last 4 bytes counted in extra, so they must come
    // before the values.
    Put32(file, 0);
    file.insert(file.end(), values.begin(), values.end());

    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
    {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered data may fail only when it is flushed.
    return std::fclose(out) == 0 && written;
}
