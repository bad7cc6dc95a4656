// TIFF files written by the host itself: deflate-compressed strips with the
// horizontal predictor, then one directory holding the image's
// structure and the kept metadata (the EXIF block's IFD0 entries, its EXIF, GPS and
// interoperability directories, ICC, XMP, IPTC, Photoshop and density).
#include "ImageCodec.h"
#include "ImageMetadata.h"
#include "TiffStructure.h"
#include "UsableCores.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The uncompressed size a strip aims at: rows of 9000 bytes give 262144 / 9000 = 29 rows a strip.
constexpr std::size_t kStripBytes = std::size_t{256} << 10;

// The failed write's reason (a full disk, say) from errno.
[[noreturn]] void WriteFailed()
{
    // Copied first, since building the message may change errno. Callers set errno to 0 before the
    // operation, so 0 here means that no reason was given.
    const int error = errno;
    throw ImageError(error != 0
                         ? std::string("cannot write the TIFF file (") + std::strerror(error) + ")"
                         : std::string("cannot write the TIFF file"));
}

void Put(std::FILE* file, const std::string& bytes)
{
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    {
        WriteFailed();
    }
}

// The strip's rows with each sample made its difference to the one of the
// pixel before, then deflated.
std::string CompressStrip(std::vector<unsigned char>& rows, std::size_t rowBytes,
                          std::size_t samples, int level)
{
    for (std::size_t at = 0; at < rows.size(); at += rowBytes)
    {
        unsigned char* row = rows.data() + at;
        // Runs from right to left so that the sample subtracted is still the stored one: gray 10,
        // 12, 15 becomes 10, 2, 3. The first pixel keeps its value, and differences wrap modulo
        // 256, so 5 after 10 gives 251.
        for (std::size_t i = rowBytes - 1; i >= samples; --i)
        {
            row[i] = static_cast<unsigned char>(row[i] - row[i - samples]);
        }
    }
    // The levels mean what they mean for PNG: 0 stores, 1 to 3 take
    // run-length matches only, which on predicted rows are as small as
    // zlib's matching and much faster, 4 to 9 zlib's matching.
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, level >= 1 && level <= 3 ? Z_RLE : Z_FILTERED) !=
        Z_OK)
    {
        throw ImageError("TIFF compression failed");
    }
    // deflateBound's size lets a single Z_FINISH call take all the input, so any status but
    // Z_STREAM_END is a failure.
    std::string out(deflateBound(&z, static_cast<uLong>(rows.size())), '\0');
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    const std::size_t size = out.size() - z.avail_out;
    deflateEnd(&z);
    if (status != Z_STREAM_END)
    {
        throw ImageError("TIFF compression failed");
    }
    out.resize(size);
    return out;
}

// The metadata as a tree whose IFD0 lacks the image's structure.
TiffTree MetadataTree(const EncodeSettings& settings, ImageNotices& notices)
{
    TiffTree tree;
    const ImageMetadata* m = settings.metadata;
    // The default tree still matters to the caller, which takes the file's byte order from it.
    if (m == nullptr)
    {
        return tree;
    }
    ImageLimits limits{};
    tree = ExifTree(*m, limits, notices);
    if (!tree.thumbnail.empty() || !tree.ifd1.entries.empty())
    {
        notices.Add("EXIF thumbnail dropped (TIFF files keep it as a page of its own)");
    }
    // Emptied only after the check above, which needs them for the notice.
    tree.ifd1 = Ifd();
    tree.thumbnail.clear();
    const bool be = tree.bigEndian;
    // Sizes, strips and the like from the source file would not describe the new pixels;
    // EncodeTiff sets its own once the strips are written.
    RemoveImageStructure(tree.ifd0);
    if (m->density.present)
    {
        tree.ifd0.Set(RationalEntry(tifftag::kXResolution, m->density.x, be));
        tree.ifd0.Set(RationalEntry(tifftag::kYResolution, m->density.y, be));
        // TIFF's resolution units: 3 for centimetres, 2 for inches, 1 for no absolute unit.
        const std::uint16_t unit = m->density.unit == PixelDensity::Unit::Centimetre ? 3
                                   : m->density.unit == PixelDensity::Unit::Inch     ? 2
                                                                                     : 1;
        tree.ifd0.Set(ShortEntry(tifftag::kResolutionUnit, unit, be));
    }
    if (!m->icc.empty())
    {
        // The second argument is the TIFF field type: 7 for undefined bytes, 1 for BYTE.
        tree.ifd0.Set(BytesEntry(tifftag::kIcc, 7, m->icc));
    }
    if (!m->xmp.empty())
    {
        tree.ifd0.Set(BytesEntry(tifftag::kXmp, 1, m->xmp));
    }
    // IPTC in its own tag, as TIFF readers look for it; the Photoshop
    // blocks of a TIFF file as they were.
    const std::string photoshop = settings.metadataType == ImageFileType::Tiff
                                      ? m->photoshop
                                      : PhotoshopWithoutIptc(m->photoshop);
    if (!photoshop.empty())
    {
        tree.ifd0.Set(BytesEntry(tifftag::kPhotoshop, 1, photoshop));
    }
    if (!m->iptc.empty())
    {
        tree.ifd0.Set(BytesEntry(tifftag::kIptc, 7, m->iptc));
    }
    if (settings.metadataType != ImageFileType::Tiff)
    {
        NoteDroppedChunks(*m, "TIFF", notices);
    }
    return tree;
}
} // namespace

// Writes header, strips, directory, then goes back to fill in the header's link to the directory,
// whose place is known only once all strips are compressed. Offsets count from the header, so the
// file must be seekable and positioned at its start. A failure throws and leaves a partial file to
// the caller.
void EncodeTiff(const BitmapBuffer& bitmap, const EncodeSettings& settings, std::FILE* file,
                ImageNotices& notices)
{
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("format " + std::to_string(static_cast<int>(bitmap.format)) +
                         " cannot be saved as TIFF");
    }
    if (bitmap.width == 0 || bitmap.height == 0)
    {
        throw ImageError("a TIFF file needs at least one pixel");
    }
    TiffTree tree = MetadataTree(settings, notices);
    const bool be = tree.bigEndian;
    const bool gray = settings.gray || bitmap.format == IMAGE_FORMAT_GRAY8;
    const bool alpha = settings.alpha != nullptr;
    // 1 for gray, 2 for gray with alpha, 3 for RGB, 4 for RGB with alpha. This is also the
    // distance CompressStrip looks back for the pixel before.
    const std::size_t samples = (gray ? 1 : 3) + (alpha ? 1 : 0);
    const std::size_t rowBytes = EncodedRowBytes(bitmap, settings);
    const std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, std::min<std::size_t>(bitmap.height, kStripBytes / rowBytes)));

    // Byte order mark, the number 42 in that order, and four zero bytes for the link filled in at
    // the end. The length is given because the text holds zero bytes.
    Put(file, be ? std::string("MM\0*\0\0\0\0", 8) : std::string("II*\0\0\0\0\0", 8));
    std::uint64_t at = 8;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> counts;
    // Held to the end of the function, so the worker threads may read the rows without locking
    // them themselves.
    const LockedRows locked(bitmap);
    const unsigned char* rows = locked.rows;
    // Strips are filled and deflated on several threads, a batch at a time,
    // and written in order.
    const std::uint32_t stripCount = (bitmap.height + rowsPerStrip - 1) / rowsPerStrip;
    const unsigned threads = UsableCores();
    // Bounds the compressed strips held in memory: with 8 threads, at most 32 at a time, in slots
    // that the next batch reuses.
    const std::uint32_t batch = threads * 4;
    std::vector<std::string> compressed(std::min(batch, stripCount));
    for (std::uint32_t first = 0; first < stripCount; first += batch)
    {
        const std::uint32_t count = std::min(batch, stripCount - first);
        // Each next++ hands an index to exactly one worker, so no two of them write the same slot
        // of compressed.
        std::atomic<std::uint32_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&]()
        {
            std::vector<unsigned char> strip;
            for (std::uint32_t i = next++; i < count; i = next++)
            {
                try
                {
                    // With 29 rows a strip, first 32 and i 3, this is strip 35 and starts at row
                    // 1015. The last strip may be shorter.
                    const std::uint32_t top = (first + i) * rowsPerStrip;
                    const std::uint32_t rowsHere = std::min(rowsPerStrip, bitmap.height - top);
                    strip.resize(rowBytes * rowsHere);
                    for (std::uint32_t y = 0; y < rowsHere; ++y)
                    {
                        CopyEncodedRow(bitmap, settings, rows, top + y,
                                       strip.data() + rowBytes * y);
                    }
                    compressed[i] = CompressStrip(strip, rowBytes, samples, settings.compression);
                }
                catch (...)
                {
                    // An exception leaving a thread's function would end the process, so only the
                    // flag is kept and the error is thrown after the join.
                    failed = true;
                }
            }
        };
        std::vector<std::thread> pool;
        // The calling thread works too, so 8 threads and 3 strips start just 2 more.
        for (unsigned t = 1; t < threads && t < count; ++t)
        {
            pool.emplace_back(work);
        }
        work();
        for (std::thread& t : pool)
        {
            // Neither failed nor the compressed slots are final until every worker has ended.
            t.join();
        }
        if (failed)
        {
            throw ImageError("TIFF compression failed");
        }
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // Offsets in this form of TIFF have 32 bits; at has 64, so the sum is checked before
            // it is narrowed.
            if (at + compressed[i].size() > 0xFFFFFFFFu)
            {
                throw ImageError("the image is too large for a TIFF file");
            }
            offsets.push_back(static_cast<std::uint32_t>(at));
            counts.push_back(static_cast<std::uint32_t>(compressed[i].size()));
            Put(file, compressed[i]);
            at += compressed[i].size();
            // Keeps strips and the directory on even offsets, as TIFF asks of directories. A strip
            // of 101 bytes at 8 ends at 109 and the next starts at 110; its byte count stays 101,
            // without the padding.
            if (at % 2 != 0)
            {
                Put(file, std::string(1, '\0'));
                ++at;
            }
        }
    }
    Ifd& ifd0 = tree.ifd0;
    ifd0.Set(LongEntry(256, bitmap.width, be));
    ifd0.Set(LongEntry(257, bitmap.height, be));
    // One 8 for each sample, as field type 3 (SHORT); the strip tables below use type 4 (LONG).
    ifd0.Set(NumbersEntry(258, 3, std::vector<std::uint32_t>(samples, 8), be));
    ifd0.Set(ShortEntry(259, 8, be)); // deflate
    // 1 is gray with 0 as black, 2 is RGB.
    ifd0.Set(ShortEntry(262, gray ? 1 : 2, be));
    ifd0.Set(NumbersEntry(273, 4, offsets, be));
    ifd0.Set(ShortEntry(277, static_cast<std::uint16_t>(samples), be));
    ifd0.Set(LongEntry(278, rowsPerStrip, be));
    ifd0.Set(NumbersEntry(279, 4, counts, be));
    ifd0.Set(ShortEntry(284, 1, be)); // interleaved
    // Must agree with CompressStrip: readers undo the differences only because this tag says 2.
    ifd0.Set(ShortEntry(317, 2, be)); // horizontal differences
    if (alpha)
    {
        ifd0.Set(ShortEntry(338, 2, be)); // unassociated alpha
    }
    if (at > 0xFFFFFFF0u)
    {
        throw ImageError("the image is too large for a TIFF file");
    }
    // The directory is given its own file position, since the offsets inside it count from the
    // start of the file.
    Put(file, WriteTiffIfds(tree, static_cast<std::uint32_t>(at), false));
    std::string link;
    PutU32(link, static_cast<std::uint32_t>(at), be);
    errno = 0;
    // Byte 4 is where the header's zero link stands, after the order mark and the 42.
    if (std::fseek(file, 4, SEEK_SET) != 0)
    {
        WriteFailed();
    }
    Put(file, link);
    errno = 0;
    // Brings out a write error still waiting in the stdio buffer, such as a full disk, while it
    // can be reported.
    if (std::fflush(file) != 0)
    {
        WriteFailed();
    }
}
