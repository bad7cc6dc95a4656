// Camera RAW files (DNG and the cameras libraw knows) through libraw, with
// the camera's white balance and libraw's default processing to 8-bit sRGB,
// turned upright. libraw's own cap on raw data memory is set from the
// decoder limit, and the sensor's and the output's sizes are checked
// before the sensor data is unpacked. Off Windows libraw runs in the
// helper program vudav-develop-raw (DecodeApart.h), as its parser does not
// withstand every damaged file. libraw gives no metadata blocks, so
// those of files in a TIFF layout are read by the host's own TIFF parser.
#include "DecodeApart.h"
#include "ImageMetadata.h"
#include "PhotoCodecs.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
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

// Tags that describe the sensor data rather than the picture: TIFF/EP's
// colour filter array and DNG's own tags (its version, colour matrices,
// levels, private maker data...), which a developed image does not have.
bool IsSensorTag(std::uint16_t tag)
{
    return tag == 33421 || tag == 33422 || (tag >= 50706 && tag < 53000);
}

// The metadata of a camera file in a TIFF layout (DNG, NEF, CR2, ARW, PEF
// and others with the classic TIFF header) from its first directory and
// the EXIF and GPS directories it points to. The ICC profile is left out:
// in these files it describes the preview, while the developed pixels are
// sRGB.
void ReadTiffMetadata(const std::vector<unsigned char>& data, const ImageLimits& limits,
                      PhotoMetadata* metadata)
{
    if (data.size() < 8 ||
        (std::memcmp(data.data(), "II*\0", 4) != 0 && std::memcmp(data.data(), "MM\0*", 4) != 0))
    {
        return;
    }
    try
    {
        StringSource source(data.data(), data.size());
        TiffTree tree = ReadTiffTree(source, limits.maxChunkBytes, false);
        tree.ifd0.entries.erase(std::remove_if(tree.ifd0.entries.begin(), tree.ifd0.entries.end(),
                                               [](const IfdEntry& e)
                                               { return IsSensorTag(e.tag); }),
                                tree.ifd0.entries.end());
        ImageMetadata found;
        TakeTiffMetadata(tree, found);
        metadata->exif = std::move(found.exif);
        metadata->xmp = std::move(found.xmp);
        metadata->iptc = std::move(found.iptc);
        metadata->photoshop = std::move(found.photoshop);
        metadata->density = found.density;
    }
    catch (const ImageError& e)
    {
        *metadata = PhotoMetadata();
        metadata->unread = e.what();
    }
}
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
BitmapPtr DecodeRaw(const std::vector<unsigned char>& data, const ImageLimits& limits,
                    PhotoMetadata* metadata)
{
    std::string damage;
    BitmapPtr bitmap = DecodeApart(HelperProgram(kRawHelper), data, limits, &damage);
    ReadTiffMetadata(data, limits, metadata);
    metadata->damage = damage;
    // libraw turned the image upright by the orientation it found
    // (sizes.flip) as it made the output image, so the EXIF block's
    // orientation no longer applies.
    metadata->orientation = 1;
    return bitmap;
}
