// A thumbnail shown as its photo is seen: upright by the photo's EXIF/TIFF
// orientation and in sRGB through the photo's ICC profile (with Little
// CMS; a build without it keeps the stored values).
#pragma once

#include "Thumbnail.h"

#include <string>

// Whether this build converts thumbnails to sRGB.
bool ThumbnailsColourManaged();

// Converts the thumbnail from the colours of the ICC profile icc (an RGB or
// gray one; empty for sRGB) to sRGB, turns it and its alpha upright by
// orientation (1 to 8) and gives the summary's sizes as displayed. A
// profile Little CMS cannot use leaves the colours as stored. Throws
// std::bad_alloc.
void ShowAsDisplayed(BitmapSummary& summary, int orientation, const std::string& icc);
