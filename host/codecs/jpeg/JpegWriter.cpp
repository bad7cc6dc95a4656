/*
 * Encodes a bitmap with libjpeg, either straight to the file or as bands compressed in parallel
 * into memory and then joined. Both ways run the same WriteImage, which differs only in its
 * destination and in the rows it covers. Each compressor has its own WriteState, held by the
 * caller so that it outlives a longjmp out of libjpeg. The restart interval is settled first,
 * since the band plan and the joining both depend on it.
 */
#include "JpegWriter.h"

#include "ImageMetadata.h"
#include "JpegErrors.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace
{
// Rows first to first + count - 1 of the image, written to the file or,
// for a band, to out.
struct Band
{
    std::uint32_t first;
    std::uint32_t count;
    std::vector<unsigned char>* out;
    // Room for bitmap.width gray bytes, used only when a colour bitmap is written as gray.
    unsigned char* row; // one encoded row
};

// pub must stay the first member: libjpeg keeps only a pointer to it, which the callbacks cast
// back to the whole struct.
struct VectorDestination
{
    jpeg_destination_mgr pub;
    std::vector<unsigned char>* out;
};

struct WriteState
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    VectorDestination dest;
};

// Enlarges the vector and points libjpeg at the space after the used bytes. The size goes from 0
// to 65536, then 131072, doubling each time; the pointers must be set anew because resize can move
// the data.
void GrowOutput(j_compress_ptr cinfo, std::size_t used)
{
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    bool grown = true;
    try
    {
        dest->out->resize(std::max<std::size_t>(std::size_t{1} << 16, dest->out->size() * 2));
    }
    catch (const std::bad_alloc&)
    {
        grown = false;
    }
    // ERREXIT leaves by longjmp, which must not jump out of a catch handler, so the failure is
    // carried out of it in a flag.
    if (!grown)
    {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
}

void StartOutput(j_compress_ptr cinfo)
{
    reinterpret_cast<VectorDestination*>(cinfo->dest)->out->clear();
    GrowOutput(cinfo, 0);
}

boolean EmptyOutput(j_compress_ptr cinfo)
{
    // libjpeg calls this with the buffer full, so the vector's whole size counts as used.
    GrowOutput(cinfo, reinterpret_cast<VectorDestination*>(cinfo->dest)->out->size());
    return TRUE;
}

void EndOutput(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // Cuts off the unfilled tail: with 131072 bytes and 31072 free, 100000 remain.
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

bool IsGray(const BitmapBuffer& bitmap, const EncodeSettings& settings)
{
    return settings.gray || bitmap.format == IMAGE_FORMAT_GRAY8;
}

// Returns false when libjpeg reports an error, with the message left in s->err; the caller must
// set up the error manager before and destroy the compressor after, in both cases. Keep locals
// with destructors out of this function, as the longjmp would skip them.
bool WriteImage(WriteState* s, std::FILE* file, const JpegWriteJob* job, unsigned interval,
                const Band* band)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    jpeg_create_compress(&s->cinfo);
    if (band->out == nullptr)
    {
        jpeg_stdio_dest(&s->cinfo, file);
    }
    else
    {
        // Set only after jpeg_create_compress, which clears the struct apart from its error
        // manager.
        s->dest.out = band->out;
        s->dest.pub.init_destination = &StartOutput;
        s->dest.pub.empty_output_buffer = &EmptyOutput;
        s->dest.pub.term_destination = &EndOutput;
        s->cinfo.dest = &s->dest.pub;
    }
    const BitmapBuffer* bitmap = job->bitmap;
    const EncodeSettings* settings = job->settings;
    const bool gray = IsGray(*bitmap, *settings);
    s->cinfo.image_width = bitmap->width;
    // A band is a whole image to libjpeg; JoinBands puts the real height into the first header.
    s->cinfo.image_height = band->count;
    s->cinfo.input_components = gray ? 1 : 3;
    s->cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Needs the input colour space, and overwrites quality, sampling, restart and density
    // settings, so those must all follow it.
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, settings->quality, TRUE);
    if (!gray)
    {
        for (int c = 0; c < 3; ++c)
        {
            s->cinfo.comp_info[c].h_samp_factor = settings->samplingH[c];
            s->cinfo.comp_info[c].v_samp_factor = settings->samplingV[c];
        }
    }
    if (settings->progressive)
    {
        jpeg_simple_progression(&s->cinfo);
    }
    s->cinfo.restart_interval = interval;
    s->cinfo.write_JFIF_header = settings->jfif ? TRUE : FALSE;
    const ImageMetadata* metadata = settings->metadata;
    if (metadata != nullptr && metadata->density.present)
    {
        const PixelDensity& d = metadata->density;
        s->cinfo.density_unit = d.unit == PixelDensity::Unit::Inch         ? 1
                                : d.unit == PixelDensity::Unit::Centimetre ? 2
                                                                           : 0;
        // Rounds to the nearest whole number within the field's 1 to 65535: 71.6 gives 72, 0.3
        // gives 1 and 70000 gives 65535.
        s->cinfo.X_density = static_cast<UINT16>(d.x < 1 ? 1 : d.x > 65535 ? 65535 : d.x + 0.5);
        s->cinfo.Y_density = static_cast<UINT16>(d.y < 1 ? 1 : d.y > 65535 ? 65535 : d.y + 0.5);
    }
    // Markers can be written only between this call and the first row.
    jpeg_start_compress(&s->cinfo, TRUE);
    // The headers of later bands are dropped when the bands are joined.
    for (std::size_t i = 0; band->first == 0 && i < job->markerCount; ++i)
    {
        const Marker& m = job->markers[i];
        const auto* bytes = reinterpret_cast<const JOCTET*>(m.data->data());
        const auto length = static_cast<unsigned int>(m.data->size());
        if (m.code == kIccMarker)
        {
            jpeg_write_icc_profile(&s->cinfo, bytes, length);
        }
        else
        {
            jpeg_write_marker(&s->cinfo, m.code, bytes, length);
        }
    }
    while (s->cinfo.next_scanline < s->cinfo.image_height)
    {
        const std::uint32_t y = band->first + s->cinfo.next_scanline;
        JSAMPROW row;
        if (gray && bitmap->format != IMAGE_FORMAT_GRAY8)
        {
            CopyEncodedRow(*bitmap, *settings, job->rows, y, band->row);
            row = band->row;
        }
        else
        {
            // libjpeg's row type is not const, though the compressor only reads the row. The cast
            // to size_t keeps the offset of a large bitmap from overflowing 32 bits.
            row = const_cast<unsigned char*>(job->rows) +
                  static_cast<std::size_t>(bitmap->bytesPerRow) * y;
        }
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    // Flushes the last coded bytes and calls EndOutput for a band, so its vector has its true size
    // only after this.
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// An MCU spans 8 pixels times the largest sampling factor each way, and partial ones at the edges
// count as whole: 1000 pixels at a factor of 2 give (1000 + 15) / 16 = 63. Gray images keep 8 x 8.
McuGrid GridOf(const BitmapBuffer& bitmap, const EncodeSettings& settings)
{
    std::uint32_t h = 1;
    std::uint32_t v = 1;
    for (int c = 0; c < 3 && !IsGray(bitmap, settings); ++c)
    {
        h = std::max<std::uint32_t>(h, static_cast<std::uint32_t>(settings.samplingH[c]));
        v = std::max<std::uint32_t>(v, static_cast<std::uint32_t>(settings.samplingV[c]));
    }
    McuGrid grid;
    grid.width = (bitmap.width + 8 * h - 1) / (8 * h);
    grid.rows = (bitmap.height + 8 * v - 1) / (8 * v);
    grid.height = 8 * v;
    return grid;
}

[[noreturn]] void ThrowWriteFailed()
{
    throw ImageError(std::string("JPEG encoding failed (write failed: ") + std::strerror(errno) +
                     ")");
}

void Put(std::FILE* file, const unsigned char* data, std::size_t size)
{
    // Cleared so that the message cannot show an error left by some earlier call.
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
    {
        ThrowWriteFailed();
    }
}

// Band 0's headers with the image's height, then each band's coded data
// with its RST markers numbered on, an RST marker between bands, and EOI.
void JoinBands(std::vector<std::vector<unsigned char>>& bands, std::uint32_t height,
               std::FILE* file)
{
    // The number, 0 to 7, of the next RST marker, carried across the bands.
    unsigned next = 0;
    for (std::size_t i = 0; i < bands.size(); ++i)
    {
        std::vector<unsigned char>& band = bands[i];
        ScanLayout layout;
        // The last two bytes must be EOI, because they are cut off each band below.
        if (!FindHeader(band.data(), band.size(), layout) || band.size() < layout.dataStart + 2 ||
            band[band.size() - 2] != 0xFF || band[band.size() - 1] != 0xD9)
        {
            throw ImageError("JPEG encoding failed (a band not as libjpeg writes it)");
        }
        unsigned char* data = band.data() + layout.dataStart;
        const std::size_t size = band.size() - 2 - layout.dataStart;
        if (i == 0)
        {
            PutHeight(band.data() + layout.heightAt, height);
            Put(file, band.data(), layout.dataStart);
        }
        else
        {
            // With next at 3 this writes FF D3, and the band's own markers go on from 4.
            const unsigned char restart[2] = {0xFF, static_cast<unsigned char>(0xD0 + next)};
            next = (next + 1) % 8;
            Put(file, restart, sizeof restart);
        }
        next = RenumberRestarts(data, size, next);
        Put(file, data, size);
        // Gives the band's memory back once it is written; clear() would keep the capacity.
        std::vector<unsigned char>().swap(band);
    }
    const unsigned char end[2] = {0xFF, 0xD9};
    Put(file, end, sizeof end);
}
} // namespace

unsigned RestartInterval(const BitmapBuffer& bitmap, const EncodeSettings& settings)
{
    const McuGrid grid = GridOf(bitmap, settings);
    constexpr unsigned kMaxInterval = 65535;
    if (settings.restartRows > 0)
    {
        // Keeps whole rows within the 16-bit interval field: at 500 MCUs a row, 200 rows are cut
        // to 65535 / 500 = 131, an interval of 65500.
        const unsigned rows = std::min(static_cast<unsigned>(settings.restartRows),
                                       std::max(1u, kMaxInterval / grid.width));
        return rows * grid.width;
    }
    if (settings.restartInterval > 0)
    {
        return std::min(static_cast<unsigned>(settings.restartInterval), kMaxInterval);
    }
    const std::uint64_t pixels = std::uint64_t{bitmap.width} * bitmap.height;
    return !settings.progressive && pixels >= 2 * kMinBandPixels ? grid.width : 0;
}

void WriteJpeg(const JpegWriteJob& job, unsigned threads, std::FILE* file,
               std::uint64_t minBandPixels)
{
    const BitmapBuffer& bitmap = *job.bitmap;
    const unsigned interval = RestartInterval(bitmap, *job.settings);
    const McuGrid grid = GridOf(bitmap, *job.settings);
    // A progressive file has several scans, each across the whole image, so bands cannot simply be
    // joined end to end.
    const BandPlan plan = job.settings->progressive
                              ? BandPlan{}
                              : PlanBands(grid, bitmap.width, interval, threads, minBandPixels);
    if (plan.count < 2)
    {
        WriteState state{};
        InitErrors(&state.err);
        state.cinfo.err = &state.err.pub;
        // Frees the compressor on return and on throw alike; as state starts zeroed, this also
        // works when creating it failed.
        struct Destroy
        {
            WriteState* s;
            ~Destroy() { jpeg_destroy_compress(&s->cinfo); }
        } destroy{&state};
        std::vector<unsigned char> row(bitmap.width);
        const Band whole{0, bitmap.height, nullptr, row.data()};
        if (!WriteImage(&state, file, &job, interval, &whole))
        {
            Throw("JPEG encoding failed", state.err);
        }
        return;
    }
    // Sized before the threads start, so each band fills its own element and none of them move.
    std::vector<std::vector<unsigned char>> bands(plan.count);
    std::string failure;
    const std::uint32_t bandPixelRows = plan.bandRows * grid.height;
    const bool done = RunBands(
        plan.count, threads,
        [&](std::uint32_t i, std::vector<unsigned char>& row, std::string& message)
        {
            row.resize(bitmap.width);
            const std::uint32_t first = i * bandPixelRows;
            // The last band takes what is left: 1000 rows in bands of 384 give 384, 384 and 232.
            const Band band{first, std::min(bandPixelRows, bitmap.height - first), &bands[i],
                            row.data()};
            WriteState state{};
            InitErrors(&state.err);
            state.cinfo.err = &state.err.pub;
            const bool written = WriteImage(&state, nullptr, &job, interval, &band);
            jpeg_destroy_compress(&state.cinfo);
            if (!written)
            {
                message = state.err.message;
            }
            return written;
        },
        failure);
    if (!done)
    {
        throw ImageError("JPEG encoding failed (" + failure + ")");
    }
    // Reached only when all bands succeeded, so a failed band leaves nothing written to the file.
    JoinBands(bands, bitmap.height, file);
}
