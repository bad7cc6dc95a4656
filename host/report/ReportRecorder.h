// The run's side of a report: what LoadBitmap read first, what SaveBitmap
// wrote last, the offsets applied and the script's note, kept as two
// thumbnails and a record file under a prefix the report gives; the record
// is written once, when the run ends. Recording never fails a script call:
// whatever goes wrong only leaves the record short.
#pragma once

#include "BitmapBuffer.h"
#include "ImageInfo.h"
#include "VudavExport.h"

#include <lua.hpp>

#include <string>
#include <vector>

// The host starts and extends the recording through the image files
// library, whose LoadBitmap and SaveBitmap feed it.
// Records from now on under prefix ("folder/000001").
VUDAV_IMAGEFILES_API void StartReportRecording(const std::string& prefix);
VUDAV_IMAGEFILES_API bool ReportRecordingStarted();
// Writes the record of what was recorded, once; for the end of the run
// (also at exit, when a script ends the program).
VUDAV_IMAGEFILES_API void FinishReportRecording() noexcept;

// The bitmap a file was read into or written from, shown as the file is
// seen: info is what the file held besides its pixels (orientation, ICC
// profile, alpha); for a save, the file it was saved like (null for none)
// and whether the save left out the metadata.
void RecordLoadedBitmap(const char* path, const BitmapBuffer& bitmap,
                        const ImageInfo& info) noexcept;
void RecordSavedBitmap(const char* path, const BitmapBuffer& bitmap, const ImageInfo* like,
                       bool stripped) noexcept;

// What a read or a save lost (ImageNotices' texts), kept with the photo.
void RecordNotices(const std::vector<std::string>& notices) noexcept;

// The offsets (red, green, blue) a script function other than the plug-in's
// applied, and the script's note of the photo (one line: line breaks become
// spaces); the last of each counts.
void RecordAppliedOffsets(const int offsets[3]) noexcept;
void RecordNote(const std::string& note) noexcept;

// Replaces the global ColorCorrection, when it is a C function without
// upvalues, by one that runs it and records the offsets it applied.
VUDAV_IMAGEFILES_API void RecordColorCorrectionOffsets(lua_State* L);
