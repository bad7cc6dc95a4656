/*
 * Delivers the rows of one TIFF plane by one of four routes, chosen when the reader is built.
 * Strips up to the size limit are decoded whole and copied out line by line. Larger ones go
 * through the deflate reader, straight from the file, or through libtiff's scanline call, in that
 * order of preference. OpenPlanes builds one reader per plane and gives them separate TIFF handles
 * when rows are read singly, while the file itself stays shared.
 */
#include "TiffPlaneRows.h"

#include <algorithm>
#include <cstring>
#include <sys/types.h>

std::uint32_t TiffPlaneRows::BlockRows(TIFF* tif)
{
    std::uint16_t photometric = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint16_t horizontal = 1;
    std::uint16_t vertical = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
    std::uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    // Bytes in a row without subsampling. At width 100 with three 8-bit samples this is 300; 2x2
    // subsampling makes libtiff's scanline 150, so the sizes differ and the vertical factor, 2, is
    // returned.
    const std::uint64_t plain = (std::uint64_t{width} * samples * bits + 7) / 8;
    if (photometric != PHOTOMETRIC_YCBCR || TIFFScanlineSize64(tif) == plain)
    {
        return 1;
    }
    return std::max<std::uint32_t>(vertical, 1);
}

bool TiffPlaneRows::ByRow(TIFF* tif)
{
    std::uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Sampling blocks cut by the image's end are read whole, with their
    // strip.
    return TIFFStripSize64(tif) > kMaxStripBuffer && height % BlockRows(tif) == 0;
}

TiffPlaneRows::TiffPlaneRows(TIFF* tif, std::FILE* file, std::uint64_t fileSize,
                             std::uint16_t plane)
    : m_tif(tif), m_plane(plane)
{
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    m_lineSize = lineSize > 0 ? static_cast<std::size_t>(lineSize) : 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &m_height);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A file may give 0 or a huge value for "all rows in one strip". Clamped to 1 and the height,
    // it can serve as a divisor and be multiplied by a strip number to get a row.
    m_rowsPerStrip = std::min(std::max(rowsPerStrip, 1u), std::max(m_height, 1u));
    m_byRow = ByRow(tif);
    if (!m_byRow)
    {
        return;
    }
    // Null when the deflate reader doesn't take this layout; Read then tries the next route.
    m_deflated = TiffDeflateRows::Open(tif, file, fileSize, plane);
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t bits = 8;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    // libtiff would hold a whole uncompressed strip of separate planes.
    if (compression == COMPRESSION_NONE && (bits <= 8 || bits == 16))
    {
        m_rawFile = file;
        m_fileSize = fileSize;
        m_reverseBits = fillOrder == FILLORDER_LSB2MSB;
        m_swab16 = bits == 16 && TIFFIsByteSwapped(tif);
    }
}

bool TiffPlaneRows::ReadRawRow(std::uint32_t y, unsigned char* out)
{
    const std::uint32_t strip = TIFFComputeStrip(m_tif, y, m_plane);
    const std::uint64_t offset = TIFFGetStrileOffset(m_tif, strip);
    const std::uint64_t bytes = TIFFGetStrileByteCount(m_tif, strip);
    // Offset of the row within its strip: with 64 rows per strip and 3000-byte lines, row 130 is
    // row 2 of its strip and starts at 6000.
    const std::uint64_t at = std::uint64_t{m_lineSize} * (y % m_rowsPerStrip);
    // The row must fit both the strip's byte count and the file. The offset is checked first, so
    // that m_fileSize - offset can't wrap below zero.
    if (at + m_lineSize > bytes || offset > m_fileSize || at + m_lineSize > m_fileSize - offset ||
        ::fseeko(m_rawFile, static_cast<off_t>(offset + at), SEEK_SET) != 0 ||
        std::fread(out, 1, m_lineSize, m_rawFile) != m_lineSize)
    {
        return false;
    }
    if (m_reverseBits)
    {
        TIFFReverseBits(out, static_cast<tmsize_t>(m_lineSize));
    }
    if (m_swab16)
    {
        TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(out),
                             static_cast<tmsize_t>(m_lineSize / 2));
    }
    return true;
}

bool TiffPlaneRows::ReadStrip(std::uint32_t strip)
{
    // First image row of the strip, counted from the plane's own first strip, as strip numbers run
    // on across separate planes.
    const std::uint32_t first = (strip - TIFFComputeStrip(m_tif, 0, m_plane)) * m_rowsPerStrip;
    // The last strip may be short: 100 rows at 64 per strip leave 36 for the second.
    const std::uint32_t rows = std::min(m_rowsPerStrip, m_height - first);
    const tmsize_t wanted = TIFFVStripSize(m_tif, rows);
    if (wanted <= 0 || m_lineSize == 0)
    {
        return false;
    }
    m_strip.resize(static_cast<std::size_t>(wanted));
    if (TIFFReadEncodedStrip(m_tif, strip, m_strip.data(), wanted) != wanted)
    {
        return false;
    }
    m_stripIndex = strip;
    // May exceed rows, since libtiff rounds up to whole sampling blocks: 35 rows with a vertical
    // factor of 2 are held as 36. Read serves the extra one too.
    m_stripRows = static_cast<std::uint32_t>(m_strip.size() / m_lineSize);
    return true;
}

bool TiffPlaneRows::Read(std::uint32_t top, std::uint32_t count, unsigned char* out)
{
    if (m_lineSize == 0 || m_height == 0)
    {
        return false;
    }
    for (std::uint32_t y = top; y < top + count; ++y, out += m_lineSize)
    {
        if (m_byRow)
        {
            // Rows past the end aren't needed here: ByRow demands a height of whole sampling
            // blocks.
            const bool read =
                y < m_height && (m_deflated  ? m_deflated->Read(y, out)
                                 : m_rawFile ? ReadRawRow(y, out)
                                             : TIFFReadScanline(m_tif, out, y, m_plane) == 1);
            if (!read)
            {
                return false;
            }
            continue;
        }
        // A row past the end maps to the last strip, where the check against m_stripRows decides
        // whether it exists.
        const std::uint32_t strip = TIFFComputeStrip(m_tif, std::min(y, m_height - 1), m_plane);
        if (strip != m_stripIndex && !ReadStrip(strip))
        {
            return false;
        }
        const std::uint32_t first = (strip - TIFFComputeStrip(m_tif, 0, m_plane)) * m_rowsPerStrip;
        if (y - first >= m_stripRows)
        {
            return false;
        }
        std::memcpy(out, m_strip.data() + m_lineSize * (y - first), m_lineSize);
    }
    return true;
}

bool OpenPlanes(TIFF* tif, std::FILE* file, std::uint64_t fileSize, int count,
                const std::function<TiffHandle()>& openAgain, TiffPlanes& planes)
{
    // Whole-strip reading can share one handle, because each strip is requested by number and
    // doesn't depend on the one read before.
    const bool ownHandles = count > 1 && TiffPlaneRows::ByRow(tif);
    for (int p = 0; p < count; ++p)
    {
        TIFF* reader = tif;
        if (ownHandles && p > 0)
        {
            planes.handles.push_back(openAgain());
            // The row reader keeps this bare pointer, so planes.handles must outlive its use.
            // Growth of the vector moves the owners, not the TIFF objects.
            reader = planes.handles.back().get();
            if (reader == nullptr)
            {
                return false;
            }
        }
        planes.rows.push_back(
            std::make_unique<TiffPlaneRows>(reader, file, fileSize, static_cast<std::uint16_t>(p)));
    }
    return true;
}
