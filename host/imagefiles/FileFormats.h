// The file formats the host knows, one entry each: its name, extensions,
// sniffer and codec. A format whose library this build lacks is still known
// by its content and extensions, and refused by name.
#pragma once

#include "ImageFiles.h"

#include <cstdio>
#include <string>
#include <vector>

struct FileFormat
{
    // The name in messages: "PNG", "JPEG XL", "camera RAW".
    const char* name;
    // Lower-case extensions with their dot, the usual one first.
    std::vector<const char*> extensions;
    // Whether the format is written at all (camera RAW files are only read).
    bool writable;
    // Sniffed before the formats of lower priority (camera RAW files in a
    // TIFF layout before plain TIFF).
    int priority;
    // Whether the first bytes (head holds up to 64 of them) are the format's;
    // may read on from file, whose position it need not keep.
    bool (*sniff)(const unsigned char* head, std::size_t length, std::FILE* file);
    // Null when this build cannot read or write the format; either may also
    // find that out when called (a library without the codec) and throw.
    DecodedImage (*decode)(std::FILE* file, const ImageLimits& limits, ImageNotices& notices);
    void (*encode)(const BitmapBuffer& bitmap, const SaveOptions& options, std::FILE* file,
                   ImageNotices& notices);
    // For a format whose codec is a module (or a helper program): throws
    // ImageError saying why the built codec cannot read or write it now
    // (its module missing, its library without the codec); loads the
    // module. Null for the host's own codecs.
    void (*require)(bool writing);
};

// Calls the format's require, if it has one.
void RequireFormat(const FileFormat& format, bool writing);

// Every format, in the order files are sniffed.
const std::vector<FileFormat>& FileFormats();

// The format of a file from its first bytes; null for none.
const FileFormat* FormatOfContent(const unsigned char* head, std::size_t length, std::FILE* file);

// The format of a lower-case extension (".png"), among those written when
// writing; null for none.
const FileFormat* FormatOfExtension(const std::string& extension, bool writing);

// "PNG, JPEG, ... or camera RAW": every format's name, or with written
// those of the formats this build writes (loading the codec modules).
std::string FormatNames(bool written = false);

// ".png, .jpg, ... or .jxl": the extensions of the formats written.
std::string WrittenExtensions();
