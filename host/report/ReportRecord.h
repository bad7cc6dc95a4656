// The record a run keeps of its photo for the report page: what LoadBitmap
// read first and SaveBitmap wrote last (file, size, means, histograms,
// thumbnail size), what was lost on the way, the offsets of the last ColorCorrection or
// ApplyOffsets call and the script's note. Kept as a small text file beside the thumbnails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kHistogramBins = 32;

struct PhotoSide
{
    bool present = false;
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double means[3] = {};
    std::uint32_t histogram[3][kHistogramBins] = {};
    std::uint32_t thumbWidth = 0; // 0: no thumbnail was written
    std::uint32_t thumbHeight = 0;
    bool thumbAlpha = false; // a PNG thumbnail with alpha, not a JPEG one
    // The large view's preview, written for files browsers do not show;
    // 0: none. PNG or JPEG as the thumbnail.
    std::uint32_t viewWidth = 0;
    std::uint32_t viewHeight = 0;
};

struct PhotoRecord
{
    PhotoSide before;
    PhotoSide after;
    bool hasOffsets = false;
    int offsets[3] = {};
    // What the script said of the photo (ReportNote), one line; empty for
    // nothing.
    std::string note;
    // What was lost reading or writing the photo, one line each.
    std::vector<std::string> notices;
};

std::string FormatPhotoRecord(const PhotoRecord& record);

// False when the text is no record; what it holds of one is kept.
bool ParsePhotoRecord(const std::string& text, PhotoRecord& record);

// The names beside a record prefix ("folder/000001"): the record file and
// the two thumbnails (PNG with alpha, else JPEG).
std::string RecordFile(const std::string& prefix);
std::string ThumbnailFile(const std::string& prefix, bool after, bool alpha);
std::string ViewFile(const std::string& prefix, bool after, bool alpha);

// Whether browsers show files of path's type (by its extension) as images.
bool BrowsersShow(const std::string& path);
