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
    std::unique_ptr<Stream> stream_;
    std::FILE* file_ = nullptr;
    std::uint64_t fileSize_ = 0;
    TIFF* tif_ = nullptr;
    std::size_t lineSize_ = 0;
    std::uint32_t rowsPerStrip_ = 1;
    std::uint32_t strip_ = 0xFFFFFFFFu;
    std::uint32_t firstStrip_ = 0; // the plane's first strip
    std::uint16_t samples_ = 1;
    std::uint16_t bits_ = 8;
    bool predictor_ = false;
    bool swab_ = false;
    std::uint64_t next_ = 0;      // file offset of the strip's next bytes
    std::uint64_t remaining_ = 0; // bytes of the strip not yet read
    std::vector<unsigned char> input_;
};
