#include "TiffPlaneRows.h"

#include <algorithm>
#include <cstring>
#include <sys/types.h>

std::uint32_t TiffPlaneRows::BlockRows(TIFF* tif)
{
    std::uint16_t photometric = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 8;
    std::uint16_t horizontal = 1;
    std::uint16_t vertical = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
    std::uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    const std::uint64_t plain = (std::uint64_t{width} * samples * bits + 7) / 8;
    if (photometric != PHOTOMETRIC_YCBCR || TIFFScanlineSize64(tif) == plain)
    {
        return 1;
    }
    return std::max<std::uint32_t>(vertical, 1);
}

bool TiffPlaneRows::ByRow(TIFF* tif)
{
    std::uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Sampling blocks cut by the image's end are read whole, with their
    // strip.
    return TIFFStripSize64(tif) > kMaxStripBuffer && height % BlockRows(tif) == 0;
}

TiffPlaneRows::TiffPlaneRows(TIFF* tif, std::FILE* file, std::uint64_t fileSize,
                             std::uint16_t plane)
    : tif_(tif), plane_(plane)
{
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    lineSize_ = lineSize > 0 ? static_cast<std::size_t>(lineSize) : 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height_);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip_ = std::min(std::max(rowsPerStrip, 1u), std::max(height_, 1u));
    byRow_ = ByRow(tif);
    if (!byRow_)
    {
        return;
    }
    deflated_ = TiffDeflateRows::Open(tif, file, fileSize, plane);
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t bits = 8;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    // libtiff would hold a whole uncompressed strip of separate planes.
    if (compression == COMPRESSION_NONE && (bits <= 8 || bits == 16))
    {
        rawFile_ = file;
        fileSize_ = fileSize;
        reverseBits_ = fillOrder == FILLORDER_LSB2MSB;
        swab16_ = bits == 16 && TIFFIsByteSwapped(tif);
    }
}

bool TiffPlaneRows::ReadRawRow(std::uint32_t y, unsigned char* out)
{
    const std::uint32_t strip = TIFFComputeStrip(tif_, y, plane_);
    const std::uint64_t offset = TIFFGetStrileOffset(tif_, strip);
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif_, strip);
    const std::uint64_t at = std::uint64_t{lineSize_} * (y % rowsPerStrip_);
    if (at + lineSize_ > bytes || offset > fileSize_ || at + lineSize_ > fileSize_ - offset ||
        ::fseeko(rawFile_, static_cast<off_t>(offset + at), SEEK_SET) != 0 ||
        std::fread(out, 1, lineSize_, rawFile_) != lineSize_)
    {
        return false;
    }
    if (reverseBits_)
    {
        TIFFReverseBits(out, static_cast<tmsize_t>(lineSize_));
    }
    if (swab16_)
    {
        TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(out),
                             static_cast<tmsize_t>(lineSize_ / 2));
    }
    return true;
}

bool TiffPlaneRows::ReadStrip(std::uint32_t strip)
{
    const std::uint32_t first = (strip - TIFFComputeStrip(tif_, 0, plane_)) * rowsPerStrip_;
    const std::uint32_t rows = std::min(rowsPerStrip_, height_ - first);
    const tmsize_t wanted = TIFFVStripSize(tif_, rows);
    if (wanted <= 0 || lineSize_ == 0)
    {
        return false;
    }
    strip_.resize(static_cast<std::size_t>(wanted));
    if (TIFFReadEncodedStrip(tif_, strip, strip_.data(), wanted) != wanted)
    {
        return false;
    }
    stripIndex_ = strip;
    stripRows_ = static_cast<std::uint32_t>(strip_.size() / lineSize_);
    return true;
}

bool TiffPlaneRows::Read(std::uint32_t top, std::uint32_t count, unsigned char* out)
{
    if (lineSize_ == 0 || height_ == 0)
    {
        return false;
    }
    for (std::uint32_t y = top; y < top + count; ++y, out += lineSize_)
    {
        if (byRow_)
        {
            const bool read =
                y < height_ && (deflated_  ? deflated_->Read(y, out)
                                : rawFile_ ? ReadRawRow(y, out)
                                           : TIFFReadScanline(tif_, out, y, plane_) == 1);
            if (!read)
            {
                return false;
            }
            continue;
        }
        const std::uint32_t strip = TIFFComputeStrip(tif_, std::min(y, height_ - 1), plane_);
        if (strip != stripIndex_ && !ReadStrip(strip))
        {
            return false;
        }
        const std::uint32_t first = (strip - TIFFComputeStrip(tif_, 0, plane_)) * rowsPerStrip_;
        if (y - first >= stripRows_)
        {
            return false;
        }
        std::memcpy(out, strip_.data() + lineSize_ * (y - first), lineSize_);
    }
    return true;
}

bool OpenPlanes(TIFF* tif, std::FILE* file, std::uint64_t fileSize, int count,
                const std::function<TiffHandle()>& openAgain, TiffPlanes& planes)
{
    const bool ownHandles = count > 1 && TiffPlaneRows::ByRow(tif);
    for (int p = 0; p < count; ++p)
    {
        TIFF* reader = tif;
        if (ownHandles && p > 0)
        {
            planes.handles.push_back(openAgain());
            reader = planes.handles.back().get();
            if (reader == nullptr)
            {
                return false;
            }
        }
        planes.rows.push_back(
            std::make_unique<TiffPlaneRows>(reader, file, fileSize, static_cast<std::uint16_t>(p)));
    }
    return true;
}
