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
void Check(int status, const char* what)
{
    if (status != LIBRAW_SUCCESS)
    {
        throw ImageError(std::string(what) + " (" + libraw_strerror(status) + ")");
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
    libraw_output_params_t& params = raw->imgdata.params;
    params.max_raw_memory_mb =
        static_cast<unsigned>(std::clamp<std::size_t>(limits.maxDecoderBytes >> 20, 1, 2048));
    params.use_camera_wb = 1;
    params.output_bps = 8;
    Check(raw->open_buffer(const_cast<unsigned char*>(data.data()), data.size()),
          "not a camera RAW file libraw can read");
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    CheckImageSize(sizes.raw_width, sizes.raw_height, limits);
    CheckImageSize(sizes.width, sizes.height, limits);
    Check(raw->unpack(), "damaged camera RAW data");
    Check(raw->dcraw_process(), "camera RAW processing failed");
    int status = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, ImageFree> image(raw->dcraw_make_mem_image(&status));
    Check(status, "camera RAW processing failed");
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8)
    {
        throw ImageError("unexpected camera RAW output");
    }
    sink(image->width, image->height, image->data);
}
BitmapPtr DecodeRaw(const std::vector<unsigned char>& data, const ImageLimits& limits,
                    PhotoMetadata* metadata)
{
    BitmapPtr bitmap = DecodeApart(HelperProgram(kRawHelper), data, limits);
    ReadTiffMetadata(data, limits, metadata);
    // libraw turned the image upright by the orientation it found
    // (sizes.flip) as it made the output image, so the EXIF block's
    // orientation no longer applies.
    metadata->orientation = 1;
    return bitmap;
}
