/*
 * Decodes deflate-compressed TIFF strips one scanline at a time with zlib, asking libtiff just for
 * tags and strip positions. Open turns away layouts the decoder can't handle and sets up one zlib
 * stream. Read then picks the strip, restarts that stream when the strip changes, inflates one
 * line into the caller's buffer and corrects it in place. The stream and its unread input carry
 * over from row to row, so a row skipped or repeated within a strip would give the wrong data.
 */
#include "TiffDeflateRows.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <sys/types.h>

namespace
{
constexpr std::size_t kInputBytes = std::size_t{256} << 10;
}

struct TiffDeflateRows::Stream
{
    z_stream z{};
    // Set once inflateInit succeeds; before that there is no zlib state for inflateEnd to free.
    bool open = false;
    ~Stream()
    {
        if (open)
        {
            inflateEnd(&z);
        }
    }
};

std::unique_ptr<TiffDeflateRows> TiffDeflateRows::Open(TIFF* tif, std::FILE* file,
                                                       std::uint64_t fileSize, std::uint16_t plane)
{
    std::uint16_t compression = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    const bool wholeBytes = bits == 8 || bits == 16;
    const bool fewBits = bits == 1 || bits == 2 || bits == 4;
    // Separate planes each have their own run of strips, so plane may go up to samples - 1;
    // interleaved data has plane 0 alone.
    const std::uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) ||
        TIFFIsTiled(tif) || fillOrder != FILLORDER_MSB2LSB ||
        (predictor != PREDICTOR_NONE && (predictor != PREDICTOR_HORIZONTAL || !wholeBytes)) ||
        (!wholeBytes && !fewBits) || lineSize <= 0 || samples == 0 || plane >= planes)
    {
        return nullptr;
    }
    std::unique_ptr<TiffDeflateRows> rows(new TiffDeflateRows());
    rows->m_stream.reset(new Stream());
    if (inflateInit(&rows->m_stream->z) != Z_OK)
    {
        return nullptr;
    }
    rows->m_stream->open = true;
    rows->m_file = file;
    rows->m_fileSize = fileSize;
    rows->m_tif = tif;
    rows->m_lineSize = static_cast<std::size_t>(lineSize);
    // Read divides by this, so a 0 from the file becomes 1.
    rows->m_rowsPerStrip = std::max(rowsPerStrip, 1u);
    rows->m_firstStrip = TIFFComputeStrip(tif, 0, plane);
    // Distance in samples to the left neighbour for the predictor: 3 in interleaved RGB, 1 in a
    // separate plane.
    rows->m_samples = planes == 1 ? samples : 1;
    rows->m_bits = bits;
    rows->m_predictor = predictor == PREDICTOR_HORIZONTAL;
    rows->m_swab = bits == 16 && TIFFIsByteSwapped(tif);
    rows->m_input.resize(kInputBytes);
    return rows;
}

// Defined here because unique_ptr needs the complete Stream type to delete it.
TiffDeflateRows::~TiffDeflateRows() = default;

bool TiffDeflateRows::StartStrip(std::uint32_t strip)
{
    if (strip >= TIFFNumberOfStrips(m_tif) || inflateReset(&m_stream->z) != Z_OK)
    {
        return false;
    }
    m_strip = strip;
    m_next = TIFFGetStrileOffset(m_tif, strip);
    const std::uint64_t count = TIFFGetStrileByteCount(m_tif, strip);
    // The byte count is cut to what the file holds: offset 900 and count 1000 in a file of 1500
    // bytes leave 600. An offset at or past the end leaves 0, and the first Inflate fails.
    m_remaining = m_next < m_fileSize ? std::min(count, m_fileSize - m_next) : 0;
    // Drops input left from the previous strip, so that the next Inflate reads at m_next.
    m_stream->z.avail_in = 0;
    return true;
}

// Fills exactly length bytes or fails. Input beyond the row stays in z for the next call.
bool TiffDeflateRows::Inflate(unsigned char* out, std::size_t length)
{
    z_stream& z = m_stream->z;
    z.next_out = out;
    z.avail_out = static_cast<uInt>(length);
    while (z.avail_out > 0)
    {
        if (z.avail_in == 0)
        {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, m_input.size()));
            // Seeks before each piece, since other plane readers share the file and move its
            // position.
            if (piece == 0 || ::fseeko(m_file, static_cast<off_t>(m_next), SEEK_SET) != 0 ||
                std::fread(m_input.data(), 1, piece, m_file) != piece)
            {
                return false;
            }
            m_next += piece;
            m_remaining -= piece;
            z.next_in = m_input.data();
            z.avail_in = static_cast<uInt>(piece);
        }
        const int status = inflate(&z, Z_NO_FLUSH);
        // The stream may end just as the row fills up; ending earlier means the strip is too
        // short.
        if (status == Z_STREAM_END && z.avail_out > 0)
        {
            return false;
        }
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        {
            return false;
        }
        // Z_BUF_ERROR means no progress. With the input used up, the next turn loads more; with
        // input left, the loop would never end.
        if (status == Z_BUF_ERROR && z.avail_in > 0)
        {
            return false;
        }
    }
    return true;
}

// Byte order, then the horizontal differences, as libtiff's decoding does.
void TiffDeflateRows::Undo(unsigned char* row) const
{
    const std::size_t n = m_lineSize;
    if (m_swab)
    {
        for (std::size_t i = 0; i + 1 < n; i += 2)
        {
            std::swap(row[i], row[i + 1]);
        }
    }
    if (!m_predictor)
    {
        return;
    }
    if (m_bits == 8)
    {
        // The first pixel is stored as it is, and sums wrap at 256. With 3 samples, 10 20 30 1 2 3
        // becomes 10 20 30 11 22 33.
        for (std::size_t i = m_samples; i < n; ++i)
        {
            row[i] = static_cast<unsigned char>(row[i] + row[i - m_samples]);
        }
        return;
    }
    const std::size_t step = std::size_t{2} * m_samples;
    for (std::size_t i = step; i + 1 < n; i += 2)
    {
        std::uint16_t value;
        std::uint16_t left;
        // memcpy, as the caller's row need not be aligned for 16-bit access.
        std::memcpy(&value, row + i, 2);
        std::memcpy(&left, row + i - step, 2);
        value = static_cast<std::uint16_t>(value + left);
        std::memcpy(row + i, &value, 2);
    }
}

bool TiffDeflateRows::Read(std::uint32_t y, unsigned char* out)
{
    const std::uint32_t strip = m_firstStrip + y / m_rowsPerStrip;
    if (strip != m_strip && !StartStrip(strip))
    {
        return false;
    }
    if (!Inflate(out, m_lineSize))
    {
        return false;
    }
    Undo(out);
    return true;
}
