/*
 * Writes a PNG file front to back, with no seeking and with only two raw rows, one filtered row
 * and a 1 MiB output buffer in memory. WritePng checks the parameters, writes the signature and
 * header chunks, then pulls rows from the caller from top to bottom. Each row is Paeth-filtered
 * against the one before it and fed to a single zlib stream, whose output leaves as IDAT chunks.
 * Errors are thrown, and whatever was written by then remains in the file.
 */
#include "PngWriter.h"

#include "ImageCodec.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace
{
// Samples per pixel. Palette images (type 3) end in the exception, which WritePng meets before it
// writes its first byte.
std::size_t Channels(std::uint8_t colorType)
{
    switch (colorType)
    {
    case 0:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        throw ImageError("unsupported PNG colour type " + std::to_string(colorType));
    }
}

// Big-endian, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
void PutU32(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

void WriteBytes(std::FILE* file, const void* data, std::size_t size)
{
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
    {
        throw ImageError(std::string("write failed (") + std::strerror(errno) + ")");
    }
}

// A chunk is length, type, data and CRC. The CRC covers the type and the data but not the length.
void WriteChunk(std::FILE* file, const std::string& type, const unsigned char* data,
                std::size_t size)
{
    // PNG limits a chunk's length to 2^31 - 1.
    if (type.size() != 4 || size > 0x7FFFFFFFu)
    {
        throw ImageError("bad PNG chunk");
    }
    unsigned char head[8];
    PutU32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type.data(), 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size != 0)
    {
        // zlib's crc32 of a null buffer answers its initial value, not the CRC.
        crc = crc32_z(crc, data, size);
    }
    unsigned char tail[4];
    PutU32(tail, static_cast<std::uint32_t>(crc));
    WriteBytes(file, head, sizeof head);
    WriteBytes(file, data, size);
    WriteBytes(file, tail, sizeof tail);
}

// Paeth filter of one row (filter type 4), prior the previous raw row or null.
void FilterPaeth(const unsigned char* raw, const unsigned char* prior, std::size_t bytes,
                 std::size_t bpp, unsigned char* out)
{
    out[0] = 4;
    for (std::size_t i = 0; i < bytes; ++i)
    {
        // a is the same byte one pixel to the left, b the byte above, c the one above left;
        // outside the image they count as 0.
        const int a = i >= bpp ? raw[i - bpp] : 0;
        const int b = prior ? prior[i] : 0;
        const int c = (prior && i >= bpp) ? prior[i - bpp] : 0;
        const int p = a + b - c;
        const int pa = p > a ? p - a : a - p;
        const int pb = p > b ? p - b : b - p;
        const int pc = p > c ? p - c : c - p;
        // The format fixes the order of ties: a, then b, then c. With a = 10, b = 20, c = 10, p is
        // 20 and b is nearest; a raw byte of 15 is stored as 15 - 20 = 251 modulo 256, and the
        // reader gets 251 + 20 = 15 back.
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i + 1] = static_cast<unsigned char>(raw[i] - predictor);
    }
}
} // namespace

std::size_t PngImage::RowBytes() const
{
    return static_cast<std::size_t>(width) * Channels(colorType) * (bitDepth / 8);
}

void WritePng(const PngImage& image, const PngWriteSettings& settings, std::FILE* file)
{
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFFu ||
        image.height > 0x7FFFFFFFu || (image.bitDepth != 8 && image.bitDepth != 16) ||
        settings.compression < 0 || settings.compression > 9)
    {
        throw ImageError("cannot write a PNG of this size or kind");
    }
    const std::size_t rowBytes = image.RowBytes();
    // The filter's step to the left is a whole pixel in bytes, so a 16-bit RGB row compares bytes
    // 6 apart.
    const std::size_t bpp = Channels(image.colorType) * (image.bitDepth / 8);

    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    WriteBytes(file, signature, sizeof signature);
    unsigned char ihdr[13];
    PutU32(ihdr, image.width);
    PutU32(ihdr + 4, image.height);
    ihdr[8] = image.bitDepth;
    ihdr[9] = image.colorType;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    WriteChunk(file, "IHDR", ihdr, sizeof ihdr);
    for (const PngChunk& chunk : image.chunks)
    {
        WriteChunk(file, chunk.type, reinterpret_cast<const unsigned char*>(chunk.data.data()),
                   chunk.data.size());
    }

    z_stream stream{};
    if (deflateInit(&stream, settings.compression) != Z_OK)
    {
        throw std::bad_alloc();
    }
    // Frees zlib's state also when fileRow or a chunk write throws.
    struct StreamEnd
    {
        z_stream* s;
        ~StreamEnd() { deflateEnd(s); }
    } streamEnd{&stream};

    std::vector<unsigned char> rows[2] = {std::vector<unsigned char>(rowBytes),
                                          std::vector<unsigned char>(rowBytes)};
    std::vector<unsigned char> filtered(rowBytes + 1);
    // Image data goes out in IDAT chunks of up to 1 MiB.
    std::vector<unsigned char> out(std::size_t{1} << 20);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Feeds the pending input to zlib and writes an IDAT chunk whenever the buffer is full.
    // Without Z_FINISH it returns once the input is used up, leaving a partly filled buffer for
    // the next row; with it, it goes on until the stream ends and writes the rest.
    auto deflateAll = [&](int flush)
    {
        for (;;)
        {
            const int status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR)
            {
                throw ImageError("PNG compression failed");
            }
            const bool done = flush == Z_FINISH ? status == Z_STREAM_END : stream.avail_in == 0;
            if (stream.avail_out == 0 || (done && flush == Z_FINISH))
            {
                WriteChunk(file, "IDAT", out.data(), out.size() - stream.avail_out);
                stream.next_out = out.data();
                stream.avail_out = static_cast<uInt>(out.size());
            }
            if (done)
            {
                return;
            }
        }
    };
    for (std::uint32_t y = 0; y < image.height; ++y)
    {
        // The two buffers take turns: row 5 goes into rows[1] while rows[0] still holds row 4. The
        // filter needs the raw previous row, so filtering must not happen in place.
        std::vector<unsigned char>& raw = rows[y & 1];
        image.fileRow(y, raw.data());
        FilterPaeth(raw.data(), y == 0 ? nullptr : rows[(y + 1) & 1].data(), rowBytes, bpp,
                    filtered.data());
        stream.next_in = filtered.data();
        stream.avail_in = static_cast<uInt>(filtered.size());
        deflateAll(Z_NO_FLUSH);
    }
    deflateAll(Z_FINISH);
    WriteChunk(file, "IEND", nullptr, 0);
}
