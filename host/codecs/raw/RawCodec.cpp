// Camera RAW files (DNG and the cameras libraw knows): libraw develops them
// in the helper program vudav-develop-raw (DecodeApart.h, RawDevelop.cpp),
// as its parser does not withstand every damaged file, so the host itself
// never loads libraw. libraw gives no metadata blocks, so those of files
// in a TIFF layout are read by the host's own TIFF parser.
#include "RawCodec.h"
#include "DecodeApart.h"
#include "ImageMetadata.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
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
// sRGB. Metadata that cannot be read is noticed.
void ReadTiffMetadata(const std::vector<unsigned char>& data, const ImageLimits& limits,
                      ImageMetadata& metadata, ImageNotices& notices)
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
        metadata.exif = std::move(found.exif);
        metadata.xmp = std::move(found.xmp);
        metadata.iptc = std::move(found.iptc);
        metadata.photoshop = std::move(found.photoshop);
        metadata.density = found.density;
    }
    catch (const ImageError& e)
    {
        metadata = ImageMetadata();
        notices.Add(std::string("metadata not read (") + e.what() + ")");
    }
}
} // namespace

DecodedImage DecodeRaw(const std::vector<unsigned char>& data, const ImageLimits& limits,
                       ImageNotices& notices)
{
    DecodedImage image;
    std::string damage;
    image.bitmap = DecodeApart(HelperProgram(kRawHelper), data, limits, &damage);
    ReadTiffMetadata(data, limits, image.info.metadata, notices);
    if (!damage.empty())
    {
        notices.Add(damage);
    }
    // libraw turned the image upright by the orientation it found
    // (sizes.flip) as it made the output image, so the EXIF block's
    // orientation no longer applies.
    image.info.metadata.orientation = 1;
    return image;
}
