// Rows of deflate-compressed TIFF strips, inflated from the file in small
// pieces: libtiff holds a whole compressed strip in memory, which for a
// one-strip image is nearly the file.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class TiffDeflateRows
{
public:
    // Rows of the plane (0 where samples are interleaved). Null unless the
    // image is deflate-compressed in strips, MSB-first, with 8- or 16-bit
    // samples and no predictor or the horizontal one, or 1, 2 or 4 bits
    // and no predictor.
    static std::unique_ptr<TiffDeflateRows> Open(TIFF* tif, std::FILE* file, std::uint64_t fileSize,
                                                 std::uint16_t plane = 0);
    ~TiffDeflateRows();

    // Row y of the plane (rows come in order from 0) as libtiff gives it:
    // the predictor undone, 16-bit samples in host order. False on damaged
    // or missing data.
    bool Read(std::uint32_t y, unsigned char* out);

private:
    TiffDeflateRows() = default;
    bool StartStrip(std::uint32_t strip);
    bool Inflate(unsigned char* out, std::size_t length);
    void Undo(unsigned char* row) const;

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    std::FILE* m_file = nullptr;
    std::uint64_t m_fileSize = 0;
    TIFF* m_tif = nullptr;
    std::size_t m_lineSize = 0;
    std::uint32_t m_rowsPerStrip = 1;
    std::uint32_t m_strip = 0xFFFFFFFFu;
    std::uint32_t m_firstStrip = 0; // the plane's first strip
    std::uint16_t m_samples = 1;
    std::uint16_t m_bits = 8;
    bool m_predictor = false;
    bool m_swab = false;
    std::uint64_t m_next = 0;      // file offset of the strip's next bytes
    std::uint64_t m_remaining = 0; // bytes of the strip not yet read
    std::vector<unsigned char> m_input;
};
