// Which photos a batch reads and where each one's output goes, decided and
// checked before any work starts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most workers -j takes.
constexpr unsigned kMaxBatchJobs = 256;

struct BatchOptions
{
    bool enabled = false;      // --batch
    unsigned jobs = 0;         // -j N; 0: the cores this process may use
    std::string outDir;        // -o OUTDIR
    bool recursive = false;    // --recursive
    bool skipExisting = false; // --skip-existing
    bool inPlace = false;      // --in-place
    std::string extension;     // --ext EXT, without the dot
    // --exclude GLOB: a pattern without '/' leaves out files and folders of
    // that name, one with '/' the paths below an INPUT folder it matches.
    std::vector<std::string> excludes;
};

// The extension, without its dot, of the output of a photo whose own type
// this build cannot write (camera RAW; HEIC where its encoder is left
// out), when --ext gives none: TIFF keeps every developed pixel without a
// second loss, holds the photo's EXIF, XMP, IPTC and ICC profile, is read
// by every photo editor, and never collides with the JPEG a camera writes
// beside its RAW file.
constexpr const char kUnwritableOutputExtension[] = "tif";

struct BatchJob
{
    std::string input;
    std::string output;
    bool skip = false; // --skip-existing and the output exists
};

// What the walk of the INPUT folders left out, for the batch's summary.
struct LeftOut
{
    std::size_t hidden = 0;   // photo names starting with '.', as "._" files of macOS
    std::size_t excluded = 0; // photos --exclude left out
};

// The jobs for the INPUTs, in the order given (a folder's photos sorted by
// path). False with a message when the batch must not start: a missing
// INPUT, two photos with one output, an output that would replace a photo
// (its own one only with --in-place), an output that is a folder. Hidden
// files and those --exclude names are left out of folders, counted in
// leftOut; a file given as an INPUT is always taken.
bool PlanBatch(const BatchOptions& options, const std::vector<std::string>& inputs,
               std::vector<BatchJob>& jobs, LeftOut& leftOut, std::string& error);

// The photos below the INPUT folders' first level, which a batch without
// --recursive does not take: for the hint when it found none.
std::size_t PhotosInSubfolders(const BatchOptions& options, const std::vector<std::string>& inputs);

// Whether the batch takes a file of this name from a folder: the types
// LoadBitmap reads, by extension in any case.
bool IsPhotoName(const std::string& name);

// Creates the folder that is to hold output, with its parents. False with a
// message when it cannot.
bool MakeOutputFolder(const std::string& output, std::string& error);

// Leaves out the jobs of files in folder (the report's, whose thumbnails are
// no photos of the batch when it lies in an INPUT folder).
void LeaveOutFolder(const std::string& folder, std::vector<BatchJob>& jobs);
