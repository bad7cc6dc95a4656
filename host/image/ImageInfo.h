// What a loaded file holds besides its pixels, kept beside the bitmap so
// that a file saved from it (or "like" it) loses nothing the host did not
// change: the metadata as the bytes the file held, the alpha plane, and the
// settings a new file of the same kind takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ImageFileType
{
    Unknown,
    Png,
    Jpeg,
    Tiff,
};

// Pixels per unit; None is an aspect ratio only.
struct PixelDensity
{
    enum class Unit
    {
        None,
        Inch,
        Centimetre,
    };
    bool present = false;
    Unit unit = Unit::None;
    double x = 0;
    double y = 0;
};

// A PNG ancillary chunk kept as the file held it.
struct RawChunk
{
    std::string type;
    std::string data;
};

struct ImageMetadata
{
    // TIFF-structured EXIF ("II*\0" or "MM\0*" first), as after a JPEG
    // APP1's "Exif\0\0" or in a PNG eXIf chunk.
    std::string exif;
    std::string xmp;
    // Photoshop image resources (8BIM blocks), as after a JPEG APP13's
    // "Photoshop 3.0\0" or in TIFF tag 34377; they hold IPTC in block 0x0404.
    std::string photoshop;
    // Raw IPTC-IIM records, as in TIFF tag 33723, when no Photoshop block
    // holds them.
    std::string iptc;
    std::string icc;
    // The profile's name in a PNG iCCP chunk.
    std::string iccName;
    PixelDensity density;
    // EXIF/TIFF orientation 1 to 8 of the stored pixels.
    int orientation = 1;
    // Kept for files of the same type only: JPEG COM and other APPn
    // segments (marker byte first), PNG text, sRGB, gAMA, cHRM, bKGD, oFFs,
    // tIME and unknown safe-to-copy chunks.
    std::vector<std::string> jpegSegments;
    std::vector<RawChunk> pngChunks;
};

struct JpegSettings
{
    int quality = 0; // estimated from the tables; 0 when not a JPEG
    // Sampling factors of the components, h and v.
    int samplingH[3] = {1, 1, 1};
    int samplingV[3] = {1, 1, 1};
    bool progressive = false;
    bool jfif = false;
    // The restart interval in MCUs, 0 for none; in MCU rows where it is a
    // whole number of them, else 0.
    int restartInterval = 0;
    int restartRows = 0;
};

struct ImageInfo
{
    ImageFileType type = ImageFileType::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 8;
    // A gray or palette file whose pixels may be written gray again.
    bool gray = false;
    ImageMetadata metadata;
    // One byte per pixel, rows of width bytes, top first; empty without alpha.
    std::vector<unsigned char> alpha;
    JpegSettings jpeg;
    // The file's name, and whether a save took the alpha plane (or said
    // that it could not).
    std::string path;
    bool alphaHandled = false;
    // How many files the script had saved when this one was loaded.
    double savesBefore = 0;
    bool quiet = false;
};
