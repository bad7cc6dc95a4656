// The image data is one zlib stream, compressed in groups of rows of about
// 2 MiB: each group is filtered and deflated on its own, without the
// history of the one before, and ends on a byte boundary with an empty
// stored block (the last one with the final block), so the groups joined
// in order form one deflate stream; their Adler-32 sums are combined into
// the stream's. Groups depend only on the image's geometry, so the file is
// the same whatever the number of threads that compress them.
#include "PngWriter.h"

#include "ImageCodec.h"
#include "PngRowFilter.h"
#include "UsableCores.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <thread>

namespace
{
// Raw image bytes (filter bytes included) per group of rows by default.
constexpr std::size_t kGroupBytes = std::size_t{2} << 20;
// Filtered rows are handed to zlib in batches of about this size.
constexpr std::size_t kBatchBytes = std::size_t{64} << 10;
// Image data goes out in IDAT chunks of up to this size.
constexpr std::size_t kIdatBytes = std::size_t{1} << 20;
// zlib counts in 32 bits; larger buffers go to it in pieces.
constexpr std::size_t kMaxZlibPiece = std::size_t{1} << 30;
// Threads beyond this gain nothing on the images the host takes.
constexpr unsigned kMaxThreads = 64;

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

void WriteChunk(std::FILE* file, const std::string& type, const unsigned char* data,
                std::size_t size)
{
    if (type.size() != 4 || size > 0x7FFFFFFFu)
    {
        throw ImageError("bad PNG chunk");
    }
    unsigned char head[8];
    PutU32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type.data(), 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size != 0)
    {
        // libdeflate's crc32 of a null buffer answers its initial value, not the CRC.
        crc = libdeflate_crc32(crc, data, size);
    }
    unsigned char tail[4];
    PutU32(tail, static_cast<std::uint32_t>(crc));
    WriteBytes(file, head, sizeof head);
    WriteBytes(file, data, size);
    WriteBytes(file, tail, sizeof tail);
}

// Collects the zlib stream and writes it as IDAT chunks.
class IdatWriter
{
public:
    explicit IdatWriter(std::FILE* file) : m_file(file) { m_buffer.reserve(kIdatBytes); }

    void Append(const unsigned char* data, std::size_t size)
    {
        while (size != 0)
        {
            const std::size_t take = std::min(size, kIdatBytes - m_buffer.size());
            m_buffer.insert(m_buffer.end(), data, data + take);
            data += take;
            size -= take;
            if (m_buffer.size() == kIdatBytes)
            {
                Flush();
            }
        }
    }

    void Flush()
    {
        if (!m_buffer.empty())
        {
            WriteChunk(m_file, "IDAT", m_buffer.data(), m_buffer.size());
            m_buffer.clear();
        }
    }

private:
    std::FILE* m_file;
    std::vector<unsigned char> m_buffer;
};

// How a compression setting filters and deflates. Measured on photos:
// run-length matches of Up-filtered rows give files within some 10 % of
// zlib's default matching on adaptively filtered ones, several times
// faster, and Up rows are the cheapest to undo for every decoder (Paeth
// rows take most of a decode), so the fast levels use them. 4 to 8 use
// zlib's matching on Paeth rows; 9 also chooses each row's filter.
struct Encoding
{
    int level;
    int strategy;
    PngFilter filter;
    bool adaptive;
};

Encoding EncodingFor(int compression)
{
    if (compression == 0)
    {
        return {0, Z_DEFAULT_STRATEGY, PngFilter::None, false};
    }
    if (compression <= 3)
    {
        return {compression, Z_RLE, PngFilter::Up, false};
    }
    return {compression, Z_FILTERED, PngFilter::Paeth, compression == 9};
}

// The two bytes that open a zlib stream of 32 KiB window, with the level
// class that the format records.
void ZlibHeader(int level, unsigned char out[2])
{
    const unsigned levelClass = level <= 1 ? 0 : (level <= 5 ? 1 : (level == 6 ? 2 : 3));
    const unsigned cmf = 0x78;
    unsigned flg = levelClass << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = static_cast<unsigned char>(cmf);
    out[1] = static_cast<unsigned char>(flg);
}

struct Group
{
    std::vector<unsigned char> deflated;
    std::uint32_t adler = 1;
    std::size_t filteredBytes = 0;
    bool ready = false;
};

// Filters and deflates groups of rows; one per thread.
class GroupCompressor
{
public:
    GroupCompressor(const PngImage& image, const Encoding& encoding, std::size_t bpp)
        : m_image(image), m_encoding(encoding), m_rowBytes(image.RowBytes()),
          m_bpp(bpp), m_rows{std::vector<unsigned char>(m_rowBytes),
                             std::vector<unsigned char>(m_rowBytes)},
          m_scratch(encoding.adaptive ? m_rowBytes + 1 : 0)
    {
        const std::size_t batchRows = std::max<std::size_t>(1, kBatchBytes / (m_rowBytes + 1));
        m_batch.resize(batchRows * (m_rowBytes + 1));
        if (deflateInit2(&m_stream, encoding.level, Z_DEFLATED, -15, 8, encoding.strategy) != Z_OK)
        {
            throw std::bad_alloc();
        }
    }

    ~GroupCompressor() { deflateEnd(&m_stream); }

    GroupCompressor(const GroupCompressor&) = delete;
    GroupCompressor& operator=(const GroupCompressor&) = delete;

    void Compress(std::uint32_t first, std::uint32_t count, bool last, Group& group)
    {
        if (deflateReset(&m_stream) != Z_OK)
        {
            throw ImageError("PNG compression failed");
        }
        const std::size_t rawBytes = std::size_t{count} * (m_rowBytes + 1);
        group.deflated.resize(deflateBound(&m_stream, rawBytes) + 64);
        group.adler = 1;
        group.filteredBytes = rawBytes;
        m_out = &group.deflated;
        m_stream.next_out = m_out->data();
        m_stream.avail_out = static_cast<uInt>(std::min<std::size_t>(m_out->size(), kMaxZlibPiece));

        unsigned char* prior = m_rows[1].data();
        unsigned char* raw = m_rows[0].data();
        if (first == 0)
        {
            std::fill(m_rows[1].begin(), m_rows[1].end(), 0);
        }
        else
        {
            m_image.fileRow(first - 1, prior);
        }
        const std::size_t batchRows = m_batch.size() / (m_rowBytes + 1);
        for (std::uint32_t done = 0; done < count;)
        {
            const std::uint32_t rows =
                static_cast<std::uint32_t>(std::min<std::size_t>(batchRows, count - done));
            unsigned char* out = m_batch.data();
            for (std::uint32_t r = 0; r < rows; ++r, out += m_rowBytes + 1)
            {
                m_image.fileRow(first + done + r, raw);
                if (m_encoding.adaptive)
                {
                    FilterPngRowAdaptive(raw, prior, m_rowBytes, m_bpp, out, m_scratch.data());
                }
                else
                {
                    FilterPngRow(m_encoding.filter, raw, prior, m_rowBytes, m_bpp, out);
                }
                std::swap(raw, prior);
            }
            const std::size_t bytes = static_cast<std::size_t>(out - m_batch.data());
            // libdeflate's Adler-32 is several times zlib's speed.
            group.adler = libdeflate_adler32(group.adler, m_batch.data(), bytes);
            done += rows;
            Deflate(m_batch.data(), bytes,
                    done < count ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH));
        }
        m_out->resize(m_stream.next_out - m_out->data());
    }

private:
    // Feeds size bytes to zlib with flush; the output buffer grows as needed.
    void Deflate(const unsigned char* data, std::size_t size, int flush)
    {
        m_stream.next_in = const_cast<unsigned char*>(data);
        for (;;)
        {
            if (m_stream.avail_out == 0)
            {
                GrowOutput();
            }
            const std::size_t piece = std::min<std::size_t>(size, kMaxZlibPiece);
            m_stream.avail_in = static_cast<uInt>(piece);
            const int status = deflate(&m_stream, piece == size ? flush : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
            {
                throw ImageError("PNG compression failed");
            }
            size -= piece - m_stream.avail_in;
            if (size == 0 && (flush == Z_FINISH ? status == Z_STREAM_END
                                                : (flush == Z_NO_FLUSH || m_stream.avail_out != 0)))
            {
                return;
            }
        }
    }

    void GrowOutput()
    {
        const std::size_t used = static_cast<std::size_t>(m_stream.next_out - m_out->data());
        m_out->resize(std::max<std::size_t>(m_out->size() * 2, 4096));
        m_stream.next_out = m_out->data() + used;
        m_stream.avail_out =
            static_cast<uInt>(std::min<std::size_t>(m_out->size() - used, kMaxZlibPiece));
    }

    const PngImage& m_image;
    Encoding m_encoding;
    std::size_t m_rowBytes;
    std::size_t m_bpp;
    std::vector<unsigned char> m_rows[2];
    std::vector<unsigned char> m_scratch;
    std::vector<unsigned char> m_batch;
    z_stream m_stream{};
    std::vector<unsigned char>* m_out = nullptr;
};

// Compresses groups on worker threads, at most window groups ahead of the
// one the caller takes next, and hands them to the caller in order.
class GroupPipeline
{
public:
    using Work = std::function<void(GroupCompressor&, std::size_t index, Group&)>;
    using MakeCompressor = std::function<std::unique_ptr<GroupCompressor>()>;

    GroupPipeline(std::size_t groups, unsigned threads, MakeCompressor make, Work work)
        : m_groups(groups), m_slots(std::size_t{threads} * 2), m_make(std::move(make)),
          m_work(std::move(work))
    {
        try
        {
            for (unsigned t = 0; t < threads; ++t)
            {
                m_threads.emplace_back([this] { Run(); });
            }
        }
        catch (...)
        {
            Stop();
            throw;
        }
    }

    ~GroupPipeline() { Stop(); }

    GroupPipeline(const GroupPipeline&) = delete;
    GroupPipeline& operator=(const GroupPipeline&) = delete;

    // Waits for group index (taken in order) and gives it to consume.
    void Take(std::size_t index, const std::function<void(Group&)>& consume)
    {
        Group& group = m_slots[index % m_slots.size()];
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return group.ready || m_error; });
            if (!group.ready)
            {
                std::rethrow_exception(m_error);
            }
        }
        consume(group);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            group.ready = false;
            ++m_taken;
        }
        m_changed.notify_all();
    }

private:
    void Run()
    {
        try
        {
            std::unique_ptr<GroupCompressor> compressor = m_make();
            for (;;)
            {
                std::size_t index = 0;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock,
                                   [&] {
                                       return m_stop || m_next >= m_groups ||
                                              m_next < m_taken + m_slots.size();
                                   });
                    if (m_stop || m_next >= m_groups)
                    {
                        return;
                    }
                    index = m_next++;
                }
                Group& group = m_slots[index % m_slots.size()];
                m_work(*compressor, index, group);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    group.ready = true;
                }
                m_changed.notify_all();
            }
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_error)
            {
                m_error = std::current_exception();
            }
            m_stop = true;
            m_changed.notify_all();
        }
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
        {
            thread.join();
        }
        m_threads.clear();
    }

    std::size_t m_groups;
    std::vector<Group> m_slots;
    MakeCompressor m_make;
    Work m_work;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;
    std::size_t m_taken = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::vector<std::thread> m_threads;
};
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

    const Encoding encoding = EncodingFor(settings.compression);
    const std::uint32_t groupRows = static_cast<std::uint32_t>(std::clamp<std::size_t>(
        (settings.groupBytes != 0 ? settings.groupBytes : kGroupBytes) / (rowBytes + 1), 1,
        image.height));
    const std::size_t groups = (std::size_t{image.height} + groupRows - 1) / groupRows;
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
        {settings.threads != 0 ? settings.threads : UsableCores(), kMaxThreads, groups}));

    IdatWriter idat(file);
    unsigned char header[2];
    ZlibHeader(encoding.level, header);
    idat.Append(header, sizeof header);
    uLong adler = adler32(0, nullptr, 0);
    auto compress = [&](GroupCompressor& compressor, std::size_t index, Group& group)
    {
        const std::uint32_t first = static_cast<std::uint32_t>(index * groupRows);
        const std::uint32_t count = std::min(groupRows, image.height - first);
        compressor.Compress(first, count, index + 1 == groups, group);
    };
    auto append = [&](Group& group)
    {
        idat.Append(group.deflated.data(), group.deflated.size());
        adler = adler32_combine(adler, group.adler, static_cast<z_off_t>(group.filteredBytes));
    };
    if (threads <= 1)
    {
        GroupCompressor compressor(image, encoding, bpp);
        Group group;
        for (std::size_t index = 0; index < groups; ++index)
        {
            compress(compressor, index, group);
            append(group);
        }
    }
    else
    {
        GroupPipeline pipeline(
            groups, threads,
            [&] { return std::make_unique<GroupCompressor>(image, encoding, bpp); }, compress);
        for (std::size_t index = 0; index < groups; ++index)
        {
            pipeline.Take(index, append);
        }
    }
    unsigned char trailer[4];
    PutU32(trailer, static_cast<std::uint32_t>(adler));
    idat.Append(trailer, sizeof trailer);
    idat.Flush();
    WriteChunk(file, "IEND", nullptr, 0);
}
