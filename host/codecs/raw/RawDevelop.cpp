// libraw's development of camera RAW files, with the camera's white balance
// and libraw's default processing to 8-bit sRGB, turned upright. libraw's
// own cap on raw data memory is set from the decoder limit, and the
// sensor's and the output's sizes are checked before the sensor data is
// unpacked. Linked into the helper program vudav-develop-raw only.
#include "DecodeApart.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
// What libraw finds wrong with the data as it reads it, kept for the
// load's error or notice (its own handlers print on standard error).
struct DataErrors
{
    bool endsEarly = false;
    long firstDamage = -1; // the file offset of the first damaged data
};

void KeepDataError(void* errors, const char*, int offset)
{
    auto* kept = static_cast<DataErrors*>(errors);
    if (offset < 0)
    {
        kept->endsEarly = true;
    }
    else if (kept->firstDamage < 0)
    {
        kept->firstDamage = offset;
    }
}

// libraw's allocation failures come back as its status as well.
void IgnoreMemoryError(void*, const char*, const char*) {}

std::string DamageOf(const DataErrors& errors)
{
    return errors.endsEarly          ? "the file ends before its data does"
           : errors.firstDamage >= 0 ? "damaged data at byte " + std::to_string(errors.firstDamage)
                                     : "";
}

void Check(int status, const char* what, const DataErrors& errors = DataErrors())
{
    if (status != LIBRAW_SUCCESS)
    {
        const std::string damage = DamageOf(errors);
        throw ImageError(std::string(what) + " (" +
                         (damage.empty() ? libraw_strerror(status) : damage) + ")");
    }
}

struct ImageFree
{
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

} // namespace

void DevelopRaw(const std::vector<unsigned char>& data, const ImageLimits& limits,
                const PackedRgbSink& sink)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    DataErrors errors;
    raw->set_dataerror_handler(&KeepDataError, &errors);
    raw->set_memerror_handler(&IgnoreMemoryError, nullptr);
    libraw_output_params_t& params = raw->imgdata.params;
    params.max_raw_memory_mb =
        static_cast<unsigned>(std::clamp<std::size_t>(limits.maxDecoderBytes >> 20, 1, 2048));
    params.use_camera_wb = 1;
    params.output_bps = 8;
    Check(raw->open_buffer(const_cast<unsigned char*>(data.data()), data.size()),
          "not a camera RAW file libraw can read", errors);
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    CheckImageSize(sizes.raw_width, sizes.raw_height, limits);
    CheckImageSize(sizes.width, sizes.height, limits);
    Check(raw->unpack(), "damaged camera RAW data", errors);
    Check(raw->dcraw_process(), "camera RAW processing failed", errors);
    int status = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, ImageFree> image(raw->dcraw_make_mem_image(&status));
    Check(status, "camera RAW processing failed");
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8)
    {
        throw ImageError("unexpected camera RAW output");
    }
    const std::string damage = DamageOf(errors);
    sink(image->width, image->height, image->data,
         damage.empty() ? "" : "camera RAW data developed past " + damage);
}
