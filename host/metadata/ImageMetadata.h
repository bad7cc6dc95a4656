// Reading and rewriting the metadata that ImageInfo keeps: the few EXIF
// fields the host acts on, and the Photoshop blocks that carry IPTC.
#pragma once

#include "ImageCodec.h"
#include "TiffStructure.h"

#include <string>

// The orientation tag (1 to 8) of an EXIF block; 1 when it has none or
// cannot be read.
int ExifOrientation(const std::string& exif, const ImageLimits& limits);

// Sets the orientation from the EXIF block (1 when it has none or cannot
// be read; such a block is still carried as it is).
void ReadExifFields(ImageMetadata& metadata, const ImageLimits& limits);

// Rewrites the EXIF block's orientation and pixel dimensions in place.
void SetExifOrientation(ImageMetadata& metadata, int orientation, std::uint32_t width,
                        std::uint32_t height, const ImageLimits& limits);

// The EXIF block as a tree; an empty tree when there is none or it is
// malformed (noted).
TiffTree ExifTree(const ImageMetadata& metadata, const ImageLimits& limits, ImageNotices& notices);

// Takes the metadata of a TIFF file's first directory out of tree: the ICC
// profile, XMP, IPTC and Photoshop tags, the density, and the rest (less
// the image's layout) as the EXIF block.
void TakeTiffMetadata(TiffTree& tree, ImageMetadata& metadata);

// Photoshop image resources holding only the IPTC records.
std::string PhotoshopWithIptc(const std::string& iptc);

// The IPTC records of the resources' block 0x0404; empty without one.
std::string IptcOfPhotoshop(const std::string& resources);

// The resources without their IPTC block.
std::string PhotoshopWithoutIptc(const std::string& resources);

// Cuts the Photoshop resources before their first malformed block (one
// whose size runs past the end, or bytes that start no block), with a
// notice; the blocks before it are kept.
void KeepWellFormedPhotoshop(ImageMetadata& metadata, ImageNotices& notices);

// The resources as JPEG and PNG files hold them: the Photoshop blocks with
// the IPTC records in one of them.
std::string PhotoshopBlocks(const ImageMetadata& metadata);

// Notes that the type-specific chunks or segments of metadata are dropped
// in a file of type target.
void NoteDroppedChunks(const ImageMetadata& metadata, const char* target, ImageNotices& notices);
