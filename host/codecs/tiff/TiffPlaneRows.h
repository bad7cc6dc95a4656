// The decoded rows of one plane of a TIFF image in strips, read in order
// from the top with no buffer of the image's size: small strips decoded
// whole, large ones a row at a time (deflate ones inflated from the file in
// pieces, uncompressed ones read from it row by row). A row is a scanline as libtiff counts it (for
// subsampled YCbCr a fraction of a row of sampling blocks).
#pragma once

#include "TiffDeflateRows.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

class TiffPlaneRows
{
public:
    // Strips whose decoded size is larger than this are read a row at a
    // time.
    static constexpr std::uint64_t kMaxStripBuffer = std::uint64_t{1} << 20;

    // Rows of subsampled YCbCr come in sampling blocks of this many rows; 1
    // for anything else (JPEG data that libtiff turns into RGB included).
    static std::uint32_t BlockRows(TIFF* tif);

    // Whether the image's strips are read a row at a time.
    static bool ByRow(TIFF* tif);

    // Rows of the plane through tif, which reads no other plane while this
    // object reads it a row at a time.
    TiffPlaneRows(TIFF* tif, std::FILE* file, std::uint64_t fileSize, std::uint16_t plane);

    std::size_t LineSize() const { return m_lineSize; }

    // Rows top to top + count - 1 into out, count * LineSize() bytes; rows
    // come in order. Rows past the image's end are taken from its last
    // strip, which holds them where sampling blocks round the height up.
    // False on damaged or missing data.
    bool Read(std::uint32_t top, std::uint32_t count, unsigned char* out);

private:
    bool ReadStrip(std::uint32_t strip);
    bool ReadRawRow(std::uint32_t y, unsigned char* out);

    TIFF* m_tif;
    std::uint16_t m_plane;
    std::size_t m_lineSize = 0;
    std::uint32_t m_rowsPerStrip = 1;
    std::uint32_t m_height = 0;
    bool m_byRow = false;
    std::unique_ptr<TiffDeflateRows> m_deflated;
    // Uncompressed rows read from the file: whether their bits or the bytes
    // of their 16-bit samples come reversed.
    std::FILE* m_rawFile = nullptr;
    std::uint64_t m_fileSize = 0;
    bool m_reverseBits = false;
    bool m_swab16 = false;
    // Whole-strip reading: the strip held and its rows.
    std::vector<unsigned char> m_strip;
    std::uint32_t m_stripIndex = 0xFFFFFFFFu;
    std::uint32_t m_stripRows = 0;
};

// The rows of planes 0 to count - 1 of one image, each plane read through
// a handle of its own (from openAgain) where strips are read a row at a
// time, as a handle reads one plane at a time then.
struct TiffPlanes
{
    std::vector<TiffHandle> handles;
    std::vector<std::unique_ptr<TiffPlaneRows>> rows;
};

// False when another handle cannot be opened.
bool OpenPlanes(TIFF* tif, std::FILE* file, std::uint64_t fileSize, int count,
                const std::function<TiffHandle()>& openAgain, TiffPlanes& planes);
