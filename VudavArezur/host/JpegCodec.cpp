// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp, so every
// call into it sits in a small function below whose frame holds nothing
// with a destructor and changes no local after its setjmp. Warnings (a
// truncated file, corrupt data) count as errors: a damaged file is refused
// rather than padded with gray.
#include "ImageCodec.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <jerror.h>
#include <jpeglib.h>

namespace
{
// pub must stay the first member: libjpeg knows only its address, and Fail and StopScans cast that
// address back to the whole struct to reach jump and message.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. libjpeg does not expect this
// function to return, so it jumps to the setjmp of whichever step is running.
[[noreturn]] void Fail(j_common_ptr cinfo)
{
    // Read first, since the calls below may change errno.
    const int error = errno;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_FILE_WRITE && error != 0)
    {
        // The reason of the failed write (a full disk, say), not a guess.
        std::snprintf(err->message, sizeof err->message, "write failed: %s", std::strerror(error));
    }
    else
    {
        (*cinfo->err->format_message)(cinfo, err->message);
    }
    std::longjmp(err->jump, 1);
}

// libjpeg passes -1 for a warning and 0 or more for trace messages, which are dropped here.
void OnMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
    {
        Fail(cinfo);
    }
}

// Every scan of a progressive file walks all blocks of its components,
// however few bytes it holds. Scans are counted as they arrive: more than
// maxScans, or more block visits than eight passes over the image plus 64
// per byte of the file, end the decoding before the scan is walked.
struct ScanLimit
{
    // First for the same reason as in ErrorManager: OnProgress casts cinfo->progress back to
    // ScanLimit.
    jpeg_progress_mgr pub;
    int maxScans;
    unsigned long long fileBytes;
    int lastScan;
    unsigned long long visits;
};

// The 8 x 8 blocks of one pass over all components. A 16 x 16 image with chroma halved both ways
// has 4 + 1 + 1 = 6.
unsigned long long ImageBlocks(const jpeg_decompress_struct& d)
{
    unsigned long long blocks = 0;
    for (int c = 0; c < d.num_components; ++c)
    {
        blocks += static_cast<unsigned long long>(d.comp_info[c].width_in_blocks) *
                  d.comp_info[c].height_in_blocks;
    }
    return blocks;
}

// Like ImageBlocks, but for the components of the current scan alone, since a progressive scan may
// carry just one of them.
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

[[noreturn]] void StopScans(j_common_ptr cinfo, const char* text, int scans)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, text, scans);
    std::longjmp(err->jump, 1);
}

// libjpeg calls this many times during a scan, so lastScan makes each scan count once. It starts
// at 0 and libjpeg numbers scans from 1, so the first scan is counted too.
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
    // With 6000 blocks and a file of 1000 bytes the limit is 48000 + 64000 = 112000 visits: 18
    // full scans make 108000 and pass, the 19th makes 114000 and stops, unless maxScans ends it
    // earlier.
    if (limit->visits > 8 * ImageBlocks(*dinfo) + 64 * limit->fileBytes)
    {
        StopScans(cinfo, "%d progressive scans, too many for the file's size",
                  dinfo->input_scan_number);
    }
}

// jpeg_std_error fills in the whole table, so the two handlers must be set after it.
void InitErrors(ErrorManager* err)
{
    jpeg_std_error(&err->pub);
    err->pub.error_exit = &Fail;
    err->pub.emit_message = &OnMessage;
    err->message[0] = '\0';
}

// cinfo points into err and scans, so a ReadState has to stay at one address from set-up to
// destruction.
struct ReadState
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanLimit scans;
};

// A failure inside libjpeg comes back through setjmp as a second, nonzero return, and the text is
// then in s->err.message. The later steps follow the same pattern, each with its own setjmp,
// because a jump into a function that has returned is undefined.
bool ReadHeader(ReadState* s, std::FILE* file, long maxMemory)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    // This clears the struct except for err and client_data, so err must be set before it, and the
    // memory limit and progress hook after it.
    jpeg_create_decompress(&s->cinfo);
    s->cinfo.mem->max_memory_to_use = maxMemory;
    s->cinfo.progress = &s->scans.pub;
    jpeg_stdio_src(&s->cinfo, file);
    jpeg_read_header(&s->cinfo, TRUE);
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
    // For a progressive file this call reads all the scans, so the scan limits mostly take effect
    // here. The output colour space has to be chosen between the header, which sets a default, and
    // this call.
    jpeg_start_decompress(&s->cinfo);
    return true;
}

bool ReadRows(ReadState* s, unsigned char* rows, std::size_t stride)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    while (s->cinfo.output_scanline < s->cinfo.output_height)
    {
        // output_scanline advances with each row read, so it serves as both the loop counter and
        // the row index.
        JSAMPROW row = rows + stride * s->cinfo.output_scanline;
        jpeg_read_scanlines(&s->cinfo, &row, 1);
    }
    // Reads on to the end marker, so a warning there still fails the file after all its rows have
    // arrived.
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

struct WriteState
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
};

bool WriteImage(WriteState* s, std::FILE* file, const BitmapBuffer* bitmap,
                const unsigned char* rows, int quality)
{
    if (setjmp(s->err.jump))
    {
        return false;
    }
    jpeg_create_compress(&s->cinfo);
    jpeg_stdio_dest(&s->cinfo, file);
    s->cinfo.image_width = bitmap->width;
    s->cinfo.image_height = bitmap->height;
    if (bitmap->format == IMAGE_FORMAT_RGB24)
    {
        s->cinfo.input_components = 3;
        s->cinfo.in_color_space = JCS_EXT_BGR;
    }
    else
    {
        s->cinfo.input_components = 1;
        s->cinfo.in_color_space = JCS_GRAYSCALE;
    }
    // Derives the JPEG colour space and sampling from in_color_space, so the input fields come
    // before it and the quality, which it would reset, after it.
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    jpeg_start_compress(&s->cinfo, TRUE);
    while (s->cinfo.next_scanline < s->cinfo.image_height)
    {
        JSAMPROW row = const_cast<unsigned char*>(rows) +
                       static_cast<std::size_t>(bitmap->bytesPerRow) * s->cinfo.next_scanline;
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// Runs outside the setjmp functions, where an exception can unwind normally and run the Destroy
// guards.
[[noreturn]] void Throw(const char* what, const ErrorManager& err)
{
    throw ImageError(std::string(what) + " (" + err.message + ")");
}
} // namespace

// Header, size check, decoding, rows: each step returns false on a libjpeg error, and the
// exception is thrown from here.
BitmapPtr DecodeJpeg(std::FILE* file, const ImageLimits& limits)
{
    ReadState state{};
    InitErrors(&state.err);
    state.cinfo.err = &state.err.pub;
    state.scans.pub.progress_monitor = &OnProgress;
    state.scans.maxScans = limits.maxJpegScans;
    struct stat info;
    // If the size cannot be read it counts as 0, which leaves the limit at eight passes over the
    // image.
    state.scans.fileBytes = ::fstat(::fileno(file), &info) == 0 && info.st_size > 0
                                ? static_cast<unsigned long long>(info.st_size)
                                : 0;
    // Declared after state, so it runs while state still exists. It also works when creation
    // failed, because destroying a zeroed struct whose mem is null does nothing.
    struct Destroy
    {
        ReadState* s;
        ~Destroy() { jpeg_destroy_decompress(&s->cinfo); }
    } destroy{&state};

    if (!ReadHeader(&state, file, static_cast<long>(limits.maxDecoderBytes)))
    {
        Throw("not a valid JPEG file", state.err);
    }
    if (state.cinfo.jpeg_color_space == JCS_CMYK || state.cinfo.jpeg_color_space == JCS_YCCK)
    {
        throw ImageError("CMYK JPEG files are not supported");
    }
    // Comes before StartDecoding and NewRgbBitmap, which allocate in proportion to the claimed
    // size.
    CheckImageSize(state.cinfo.image_width, state.cinfo.image_height, limits);
    if (!StartDecoding(&state))
    {
        Throw("damaged or unsupported JPEG file", state.err);
    }
    // ReadRows writes output_width * output_components bytes a row, so anything but 3 bytes per
    // pixel at the header's size would not fit the bitmap.
    if (state.cinfo.output_width != state.cinfo.image_width ||
        state.cinfo.output_height != state.cinfo.image_height || state.cinfo.output_components != 3)
    {
        throw ImageError("unexpected JPEG output geometry");
    }
    BitmapPtr bitmap = NewRgbBitmap(state.cinfo.output_width, state.cinfo.output_height);
    unsigned char* rows = bitmap->Lock(0, bitmap->height);
    const bool done = ReadRows(&state, rows, bitmap->bytesPerRow);
    // Unlocked before the result is looked at, so the failing path releases the rows too.
    bitmap->Unlock(rows);
    if (!done)
    {
        Throw("damaged or truncated JPEG file", state.err);
    }
    return bitmap;
}

void EncodeJpeg(const BitmapBuffer& bitmap, std::FILE* file, int quality)
{
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("format " + std::to_string(static_cast<int>(bitmap.format)) +
                         " cannot be saved as JPEG");
    }
    // Refused here with a clear text, before a compressor is created.
    if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > JPEG_MAX_DIMENSION ||
        bitmap.height > JPEG_MAX_DIMENSION)
    {
        throw ImageError("JPEG files hold 1 to " + std::to_string(JPEG_MAX_DIMENSION) +
                         " pixels a side");
    }
    WriteState state{};
    InitErrors(&state.err);
    state.cinfo.err = &state.err.pub;
    struct Destroy
    {
        WriteState* s;
        ~Destroy() { jpeg_destroy_compress(&s->cinfo); }
    } destroy{&state};

    const unsigned char* rows = bitmap.Lock(0, bitmap.height);
    // WriteImage returns false instead of throwing, so Unlock runs on both paths. What was written
    // before a failure stays in the file.
    const bool done = WriteImage(&state, file, &bitmap, rows, quality);
    bitmap.Unlock(rows);
    if (!done)
    {
        Throw("JPEG encoding failed", state.err);
    }
}
