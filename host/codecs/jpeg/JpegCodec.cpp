// JPEG through libjpeg-turbo (see JpegErrors.h for how its errors are
// taken). The metadata segments are read by a small bounded scan of the
// header before libjpeg sees the file.
#include "ImageCodec.h"
#include "ImageMetadata.h"
#include "JpegBandReader.h"
#include "JpegCoefficients.h"
#include "JpegErrors.h"
#include "JpegWriter.h"
#include "LargeBlockPages.h"
#include "UsableCores.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace
{
// Every scan of a progressive file walks all blocks of its components,
// however few bytes it holds. Scans are counted as they arrive: more than
// maxScans, or more block visits than eight passes over the image plus 64
// per byte of the file, end the decoding before the scan is walked.
struct ScanLimit
{
    // Must stay the first member: OnProgress casts cinfo->progress back to the whole struct.
    jpeg_progress_mgr pub;
    int maxScans;
    unsigned long long fileBytes;
    int lastScan;
    unsigned long long visits;
};

unsigned long long ImageBlocks(const jpeg_decompress_struct& d)
{
    unsigned long long blocks = 0;
    for (int c = 0; c < d.num_components; ++c)
    {
        // For 1920x1080 in 4:2:0 this adds 240 * 135 luma blocks and twice 120 * 68 chroma blocks,
        // 48720 together.
        blocks += static_cast<unsigned long long>(d.comp_info[c].width_in_blocks) *
                  d.comp_info[c].height_in_blocks;
    }
    return blocks;
}

// The bytes of the coefficients a progressive file is held as until its
// last scan: every block of every component, rounded up to whole MCUs.
unsigned long long CoefficientBytes(const jpeg_decompress_struct& d)
{
    unsigned long long bytes = 0;
    for (int c = 0; c < d.num_components; ++c)
    {
        const jpeg_component_info& comp = d.comp_info[c];
        const unsigned long long h = static_cast<unsigned long long>(comp.h_samp_factor);
        const unsigned long long v = static_cast<unsigned long long>(comp.v_samp_factor);
        // Each side is rounded up to a multiple of the sampling factor: 135 block rows at v = 2
        // become 136. A JBLOCK is 64 coefficients of 2 bytes, 128 bytes.
        bytes += (comp.width_in_blocks + h - 1) / h * h *
                 ((comp.height_in_blocks + v - 1) / v * v) * sizeof(JBLOCK);
    }
    return bytes;
}

// Counts only the components of the current scan, so that a progressive scan over one component
// costs its own blocks and not the whole image.
unsigned long long ScanBlocks(const jpeg_decompress_struct& d)
{
    unsigned long long blocks = 0;
    for (int c = 0; c < d.comps_in_scan; ++c)
    {
        blocks += static_cast<unsigned long long>(d.cur_comp_info[c]->width_in_blocks) *
                  d.cur_comp_info[c]->height_in_blocks;
    }
    return blocks;
}

// Ends decoding from inside a libjpeg callback: the text goes to the error manager and control
// returns to the setjmp last armed on it. text must hold one %d, for scans.
[[noreturn]] void StopScans(j_common_ptr cinfo, const char* text, int scans)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, text, scans);
    std::longjmp(err->jump, 1);
}

// libjpeg calls this over and over while it reads; only the first call with a new scan number goes
// on to count it.
void OnProgress(j_common_ptr cinfo)
{
    auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number == limit->lastScan)
    {
        return;
    }
    limit->lastScan = dinfo->input_scan_number;
    if (dinfo->input_scan_number > limit->maxScans)
    {
        StopScans(cinfo, "more than %d progressive scans", limit->maxScans);
    }
    limit->visits += ScanBlocks(*dinfo);
    // With 48720 blocks and a file of 10000 bytes the limit is 389760 + 640000 = 1029760 visits,
    // which is 21 full passes; the 22nd would stop. A file that spends more bytes on its scans is
    // allowed more of them.
    if (limit->visits > 8 * ImageBlocks(*dinfo) + 64 * limit->fileBytes)
    {
        StopScans(cinfo, "%d progressive scans, too many for the file's size",
                  dinfo->input_scan_number);
    }
}

// cinfo keeps pointers to the other members (err, progress, client_data), so the struct must stay
// at one address while the decompressor lives. It belongs to DecodeJpeg, whose frame outlives the
// jumps in the functions below.
struct ReadState
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanLimit scans;
    CoefficientStore coefficients;
};

bool ReadHeader(ReadState* s, std::FILE* file, long maxMemory)
{
    // A jump buffer is only valid while the function that filled it runs, so ReadHeader,
    // StartDecoding and ReadRows each arm it anew.
    if (setjmp(s->err.jump))
    {
        return false;
    }
    jpeg_create_decompress(&s->cinfo);
    // jpeg_create_decompress clears the struct and makes the memory manager, so the limit and the
    // progress pointer can only be set after it.
    s->cinfo.mem->max_memory_to_use = maxMemory;
    s->cinfo.client_data = &s->coefficients;
    UseCoefficientStore(&s->cinfo);
    s->cinfo.progress = &s->scans.pub;
    jpeg_stdio_src(&s->cinfo, file);
    s->err.inHeader = true;
    jpeg_read_header(&s->cinfo, TRUE);
    s->err.inHeader = false;
    return true;
}

bool StartDecoding(ReadState* s)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    // libjpeg-turbo writes B, G, R straight away, gray expanded.
    s->cinfo.out_color_space = JCS_EXT_BGR;
    // For a progressive file this reads the scans up to the last, so the limits of OnProgress take
    // effect mainly here, and the coefficient settings must be in place before. A stdio source
    // never suspends, so the result needs no test.
    jpeg_start_decompress(&s->cinfo);
    return true;
}

bool ReadRows(ReadState* s, unsigned char* rows, std::size_t stride, PagesAhead& ahead)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    while (s->cinfo.output_scanline < s->cinfo.output_height)
    {
        // output_scanline is read before the call that advances it, so the offset given to ahead
        // and the row pointer both name the row about to be written.
        ahead.Reached(stride * s->cinfo.output_scanline);
        JSAMPROW row = rows + stride * s->cinfo.output_scanline;
        jpeg_read_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

} // namespace

namespace
{
const char kExifPrefix[] = "Exif\0";
// This identifier and the next two end in a NUL within the file too, so sizeof, which counts it,
// gives the length to compare and to skip: 12 for ICC_PROFILE, 14 for Photoshop 3.0.
const char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";
const char kIccPrefix[] = "ICC_PROFILE";
const char kPhotoshopPrefix[] = "Photoshop 3.0";
// A segment's payload is at most 65533 bytes.
constexpr std::size_t kMaxSegment = 65533;
constexpr std::size_t kSegmentOverhead = 64;

bool StartsWith(const std::string& s, const char* prefix, std::size_t length)
{
    return s.size() >= length && std::memcmp(s.data(), prefix, length) == 0;
}

int Byte(std::FILE* file)
{
    return std::getc(file);
}

// Reads the APPn and COM segments before the first scan into info, within
// the limit on buffered metadata. Anything malformed ends the scan; libjpeg
// then judges the file.
void ScanHeader(std::FILE* file, const ImageLimits& limits, ImageInfo& info, ImageNotices& notices)
{
    std::size_t budget = limits.maxChunkBytes;
    std::vector<std::string> iccChunks;
    int iccCount = 0;
    ImageMetadata& m = info.metadata;
    if (Byte(file) != 0xFF || Byte(file) != 0xD8)
    {
        return;
    }
    for (;;)
    {
        int c = Byte(file);
        if (c != 0xFF)
        {
            break;
        }
        while (c == 0xFF)
        {
            c = Byte(file);
        }
        if (c == EOF || c == 0xD9 || c == 0xDA)
        {
            break;
        }
        // RST0 to RST7 and TEM stand alone, with no length after them.
        if ((c >= 0xD0 && c <= 0xD7) || c == 0x01)
        {
            continue;
        }
        const int hi = Byte(file);
        const int lo = Byte(file);
        // The length counts its own two bytes: 0x00 0x10 means 14 bytes of payload, and less than
        // 2 is malformed. EOF is tested first, as it is negative and must not be shifted.
        if (hi == EOF || lo == EOF || (hi << 8 | lo) < 2)
        {
            break;
        }
        const std::size_t length = static_cast<std::size_t>((hi << 8 | lo) - 2);
        const bool wanted = (c >= 0xE0 && c <= 0xEF) || c == 0xFE;
        // Each kept segment also costs its bookkeeping, so that a file of
        // empty segments cannot make an endless list.
        const std::size_t cost = length + kSegmentOverhead;
        if (!wanted || cost > budget)
        {
            if (wanted)
            {
                notices.Add("metadata beyond the limit of " + std::to_string(limits.maxChunkBytes) +
                            " bytes not kept");
            }
            // Seeking beyond the end of a regular file succeeds; the next Byte then gives EOF and
            // ends the loop.
            if (std::fseek(file, static_cast<long>(length), SEEK_CUR) != 0)
            {
                break;
            }
            continue;
        }
        budget -= cost;
        std::string data(length, '\0');
        if (length > 0 && std::fread(&data[0], 1, length, file) != length)
        {
            break;
        }
        if (c == 0xE0)
        {
            // JFIF is written anew; JFXX thumbnails are dropped.
            info.jpeg.jfif = info.jpeg.jfif || StartsWith(data, "JFIF\0", 5);
        }
        else if (c == 0xE1 && m.exif.empty() && StartsWith(data, kExifPrefix, 5) &&
                 data.size() >= 6)
        {
            // The sixth byte is padding and is skipped whatever it holds. Once exif is filled, a
            // later EXIF segment falls through to jpegSegments.
            m.exif = data.substr(6);
        }
        else if (c == 0xE1 && m.xmp.empty() && StartsWith(data, kXmpPrefix, sizeof kXmpPrefix))
        {
            m.xmp = data.substr(sizeof kXmpPrefix);
        }
        else if (c == 0xE2 && StartsWith(data, kIccPrefix, sizeof kIccPrefix) &&
                 data.size() >= sizeof kIccPrefix + 2)
        {
            const int sequence = static_cast<unsigned char>(data[sizeof kIccPrefix]);
            const int count = static_cast<unsigned char>(data[sizeof kIccPrefix + 1]);
            // Pieces may arrive in any order and are placed by their number, which starts at 1. A
            // piece that disagrees with the first one's count is ignored; a repeated number
            // replaces the earlier piece.
            if (sequence >= 1 && sequence <= count && (iccCount == 0 || iccCount == count))
            {
                iccCount = count;
                iccChunks.resize(static_cast<std::size_t>(count));
                iccChunks[static_cast<std::size_t>(sequence - 1)] =
                    data.substr(sizeof kIccPrefix + 2);
            }
        }
        else if (c == 0xE2 && StartsWith(data, "MPF\0", 4))
        {
            // Points at images after the end of this one, which no decoder reads.
            notices.Add("the images stored after the main one (previews, depth or gain maps) "
                        "not kept");
        }
        else if (c == 0xED && StartsWith(data, kPhotoshopPrefix, sizeof kPhotoshopPrefix))
        {
            m.photoshop += data.substr(sizeof kPhotoshopPrefix);
        }
        else if (c == 0xEE && StartsWith(data, "Adobe", 5))
        {
            // Colour transform of the old encoding; the encoder writes its own.
        }
        else
        {
            // The marker code goes in front as one char, where EncodeJpeg finds it; so even a
            // segment without payload is not an empty string.
            m.jpegSegments.push_back(static_cast<char>(c) + data);
        }
    }
    std::string icc;
    for (const std::string& chunk : iccChunks)
    {
        // A number that never came left an empty string: with only pieces 1 and 3 of 3, the whole
        // profile is dropped, not just the gap.
        if (chunk.empty())
        {
            icc.clear();
            notices.Add("an incomplete ICC profile not kept");
            break;
        }
        icc += chunk;
    }
    m.icc = icc;
    m.iptc = IptcOfPhotoshop(m.photoshop);
}

// libjpeg's tables for quality 50, in natural order.
const unsigned kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
const unsigned kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                   24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

long TableDistance(const JQUANT_TBL* table, const unsigned (&base)[64], int quality)
{
    // libjpeg's scaling: quality 50 gives 100 percent, 25 gives 200, and 75 gives 50, where an
    // entry of 16 becomes (800 + 50) / 100 = 8. quality must be at least 1, or the division fails.
    const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    long distance = 0;
    for (int i = 0; i < 64; ++i)
    {
        long value = (static_cast<long>(base[i]) * scale + 50) / 100;
        value = value < 1 ? 1 : value > 255 ? 255 : value;
        const long d = static_cast<long>(table->quantval[i]) - value;
        distance += d < 0 ? -d : d;
    }
    return distance;
}

// The quality whose standard tables lie nearest to the file's.
int EstimateQuality(const jpeg_decompress_struct& cinfo)
{
    const JQUANT_TBL* luma = cinfo.quant_tbl_ptrs[0];
    const JQUANT_TBL* chroma = cinfo.quant_tbl_ptrs[1];
    if (luma == nullptr)
    {
        // 0 lies outside the range searched below, 1 to 100, and so marks an unknown quality.
        return 0;
    }
    int best = 90;
    long bestDistance = LONG_MAX;
    for (int q = 1; q <= 100; ++q)
    {
        long distance = TableDistance(luma, kLuminance, q);
        if (chroma != nullptr)
        {
            distance += TableDistance(chroma, kChrominance, q);
        }
        // Strictly less, so that of several qualities equally near the lowest is kept.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = q;
        }
    }
    return best;
}

void ReadSettings(const jpeg_decompress_struct& cinfo, ImageInfo& info)
{
    const McuGrid grid = GridOf(cinfo);
    info.jpeg.restartInterval = static_cast<int>(cinfo.restart_interval);
    // With 63 MCUs a row, an interval of 126 is 2 rows; 100 is no whole number of rows and gives
    // 0, as does a file without restarts. grid.width is at least 1, since libjpeg refuses an image
    // without width.
    info.jpeg.restartRows = cinfo.restart_interval % grid.width == 0
                                ? static_cast<int>(cinfo.restart_interval / grid.width)
                                : 0;
    info.gray = cinfo.num_components == 1;
    info.jpeg.quality = EstimateQuality(cinfo);
    info.jpeg.progressive = cinfo.progressive_mode != 0;
    for (int c = 0; c < 3 && c < cinfo.num_components; ++c)
    {
        info.jpeg.samplingH[c] = cinfo.comp_info[c].h_samp_factor;
        info.jpeg.samplingV[c] = cinfo.comp_info[c].v_samp_factor;
    }
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0 &&
        (cinfo.density_unit == 1 || cinfo.density_unit == 2))
    {
        PixelDensity& d = info.metadata.density;
        d.present = true;
        d.unit =
            cinfo.density_unit == 1 ? PixelDensity::Unit::Inch : PixelDensity::Unit::Centimetre;
        d.x = cinfo.X_density;
        d.y = cinfo.Y_density;
    }
}
// The whole file, where it is a regular file of at most maxBytes; the
// position libjpeg's reading is at is kept.
bool ReadWhole(std::FILE* file, std::size_t maxBytes, std::vector<unsigned char>& bytes)
{
    struct stat info;
    const long at = std::ftell(file);
    if (at < 0 || ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > maxBytes)
    {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    const bool read = std::fseek(file, 0, SEEK_SET) == 0 &&
                      std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The seek back comes first so that it happens even after a failed read: libjpeg has already
    // buffered bytes up to this position, and the serial decoder goes on from it.
    return std::fseek(file, at, SEEK_SET) == 0 && read;
}

// A baseline file with restart markers, large enough, decoded in bands on
// the usable cores (see ReadJpegInBands); false where it is not.
bool ReadInBands(const jpeg_decompress_struct& cinfo, std::FILE* file, const ImageLimits& limits,
                 unsigned char* rows, std::size_t stride)
{
    const unsigned threads = UsableCores();
    std::vector<unsigned char> bytes;
    // The test of the header comes first, so that a file not fit for bands is not read into
    // memory.
    return CanReadInBands(cinfo, threads) && ReadWhole(file, limits.maxDecoderBytes, bytes) &&
           ReadJpegInBands(cinfo, bytes, threads, rows, stride);
}
} // namespace

// Reads the header twice: ScanHeader takes the metadata, then libjpeg starts again from the first
// byte. The limits on image size and coefficients are checked between ReadHeader and
// StartDecoding, before memory for them is asked for. The pixels come from bands where possible,
// else from the decompressor opened here.
DecodedImage DecodeJpeg(std::FILE* file, const ImageLimits& limits, ImageNotices& notices)
{
    DecodedImage image;
    image.info.type = ImageFileType::Jpeg;
    ScanHeader(file, limits, image.info, notices);
    std::rewind(file);
    ReadExifFields(image.info.metadata, limits);

    ReadState state{};
    InitErrors(&state.err);
    state.cinfo.err = &state.err.pub;
    state.scans.pub.progress_monitor = &OnProgress;
    state.scans.maxScans = limits.maxJpegScans;
    struct stat info;
    state.scans.fileBytes = ::fstat(::fileno(file), &info) == 0 && info.st_size > 0
                                ? static_cast<unsigned long long>(info.st_size)
                                : 0;
    // Cleans up on the way out, also when one of the exceptions below is thrown. The decompressor
    // goes first, as its client_data points at the store.
    struct Destroy
    {
        ReadState* s;
        ~Destroy()
        {
            jpeg_destroy_decompress(&s->cinfo);
            FreeCoefficientStore(s->coefficients);
        }
    } destroy{&state};

    if (!ReadHeader(&state, file, static_cast<long>(limits.maxDecoderBytes)))
    {
        Throw("not a valid JPEG file", state.err);
    }
    if (state.err.strayHeaderBytes > 0)
    {
        notices.Add(std::to_string(state.err.strayHeaderBytes) +
                    " stray bytes between the header's segments skipped");
    }
    if (state.cinfo.jpeg_color_space == JCS_CMYK || state.cinfo.jpeg_color_space == JCS_YCCK)
    {
        throw ImageError("CMYK JPEG files are not supported");
    }
    CheckImageSize(state.cinfo.image_width, state.cinfo.image_height, limits);
    if (state.cinfo.progressive_mode && CoefficientBytes(state.cinfo) > limits.maxDecoderBytes)
    {
        throw ImageError("progressive JPEG file whose coefficients take " +
                         std::to_string(CoefficientBytes(state.cinfo) >> 20) +
                         " MB, more than the decoder's limit of " +
                         std::to_string(limits.maxDecoderBytes >> 20) + " MB");
    }
    // Packed where the coefficients would take more than the bitmap (4:4:4
    // and 4:2:2 progressive files), plain where they take about as much.
    const unsigned long long bitmapBytes =
        (std::uint64_t{state.cinfo.image_width} * 3 + 3) / 4 * 4 * state.cinfo.image_height;
    // Packed above 1.2 times the bitmap's bytes. Coefficients take 2 bytes a sample, the bitmap 3
    // a pixel: 4:4:4 gives 6 to 3 and 4:2:2 gives 4 to 3, both packed; 4:2:0 gives 3 to 3 and
    // stays plain.
    state.coefficients.packed = CoefficientBytes(state.cinfo) * 5 > bitmapBytes * 6;
    state.coefficients.limitBytes = limits.maxDecoderBytes;
    ReadSettings(state.cinfo, image.info);
    if (!StartDecoding(&state))
    {
        Throw("damaged or unsupported JPEG file", state.err);
    }
    // ReadRows writes each row in place, 3 bytes a pixel, so the geometry must hold before a
    // bitmap is made for it.
    if (state.cinfo.output_width != state.cinfo.image_width ||
        state.cinfo.output_height != state.cinfo.image_height || state.cinfo.output_components != 3)
    {
        throw ImageError("unexpected JPEG output geometry");
    }
    BitmapPtr bitmap = NewRgbBitmap(state.cinfo.output_width, state.cinfo.output_height);
    unsigned char* rows = bitmap->Lock(0, bitmap->height);
    // The band path takes cinfo as const and puts the file position back, so after false the
    // serial decoder starts at row 0 and overwrites what the bands left.
    bool done = ReadInBands(state.cinfo, file, limits, rows, bitmap->bytesPerRow);
    if (!done)
    {
        // Outside ReadRows, whose errors jump past destructors.
        PagesAhead ahead(rows, std::size_t{bitmap->bytesPerRow} * bitmap->height, UsableCores());
        done = ReadRows(&state, rows, bitmap->bytesPerRow, ahead);
    }
    // Comes before the throw below, so that a failed decode does not leave the bitmap locked.
    bitmap->Unlock(rows);
    if (!done)
    {
        Throw("damaged or truncated JPEG file", state.err);
    }
    image.info.width = bitmap->width;
    image.info.height = bitmap->height;
    image.bitmap = std::move(bitmap);
    return image;
}

void EncodeJpeg(const BitmapBuffer& bitmap, const EncodeSettings& settings, std::FILE* file,
                ImageNotices& notices)
{
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("format " + std::to_string(static_cast<int>(bitmap.format)) +
                         " cannot be saved as JPEG");
    }
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > JPEG_MAX_DIMENSION ||
        bitmap.height > JPEG_MAX_DIMENSION)
    {
        throw ImageError("JPEG files hold 1 to " + std::to_string(JPEG_MAX_DIMENSION) +
                         " pixels a side");
    }
    if (settings.alpha != nullptr)
    {
        notices.Add("alpha dropped (JPEG files hold none)");
    }
    EncodeSettings opaque = settings;
    opaque.alpha = nullptr;

    // Payloads first, then the markers that point at them.
    std::vector<std::string> payloads;
    std::vector<int> codes;
    const ImageMetadata* m = settings.metadata;
    if (m != nullptr)
    {
        auto add =
            [&](int code, const std::string& prefix, const std::string& data, const char* what)
        {
            if (prefix.size() + data.size() > kMaxSegment)
            {
                notices.Add(std::string(what) + " of " + std::to_string(data.size()) +
                            " bytes dropped (a JPEG segment holds 65533)");
                return;
            }
            codes.push_back(code);
            payloads.push_back(prefix + data);
        };
        if (!m->exif.empty())
        {
            // The length is given because the string would otherwise end at the literal's first
            // NUL.
            add(JPEG_APP0 + 1, std::string("Exif\0\0", 6), m->exif, "EXIF");
        }
        if (!m->xmp.empty())
        {
            add(JPEG_APP0 + 1, std::string(kXmpPrefix, sizeof kXmpPrefix), m->xmp, "XMP");
        }
        // At most 255 APP2 segments of 65519 profile bytes.
        if (m->icc.size() > std::size_t{255} * 65519)
        {
            // 65519 is 65533 less the 12 bytes of the identifier and the 2 of number and count;
            // the count is one byte, hence 255 pieces, 16707345 bytes in all.
            notices.Add("ICC profile of " + std::to_string(m->icc.size()) +
                        " bytes dropped (JPEG files hold 16 MB at most)");
        }
        else if (!m->icc.empty())
        {
            // Goes on whole under kIccMarker and not through add, which would refuse a profile
            // longer than a segment.
            codes.push_back(kIccMarker);
            payloads.push_back(m->icc);
        }
        const std::string photoshop = PhotoshopBlocks(*m);
        const std::string prefix(kPhotoshopPrefix, sizeof kPhotoshopPrefix);
        // Cut into pieces of 65533 - 14 = 65519 bytes: 100000 bytes give 65519 and 34481, which
        // ScanHeader joins again.
        for (std::size_t at = 0; at < photoshop.size(); at += kMaxSegment - prefix.size())
        {
            add(JPEG_APP0 + 13, prefix, photoshop.substr(at, kMaxSegment - prefix.size()),
                "Photoshop data");
        }
        if (settings.metadataType == ImageFileType::Jpeg)
        {
            for (const std::string& segment : m->jpegSegments)
            {
                // Cast through unsigned char, as a plain char holding 0xE5 may be negative.
                codes.push_back(static_cast<unsigned char>(segment[0]));
                payloads.push_back(segment.substr(1));
            }
        }
        else if (!m->pngChunks.empty())
        {
            NoteDroppedChunks(*m, "JPEG", notices);
        }
    }
    std::vector<Marker> markers;
    for (std::size_t i = 0; i < payloads.size(); ++i)
    {
        // Points into payloads, so it must be made after the last push_back there, which may move
        // the strings.
        markers.push_back(Marker{codes[i], &payloads[i]});
    }

    const LockedRows locked(bitmap);
    // job holds pointers to locals of this function and to the locked rows, so these must outlive
    // the call of WriteJpeg.
    const JpegWriteJob job{&bitmap, &opaque, locked.rows, markers.data(), markers.size()};
    WriteJpeg(job, UsableCores(), file);
}
