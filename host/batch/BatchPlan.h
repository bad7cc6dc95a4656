// Which photos a batch reads and where each one's output goes, decided and
// checked before any work starts.
#pragma once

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
};

struct BatchJob
{
    std::string input;
    std::string output;
    bool skip = false; // --skip-existing and the output exists
};

// The jobs for the INPUTs, in the order given (a folder's photos sorted by
// path). False with a message when the batch must not start: a missing
// INPUT, two photos with one output, an output that would replace a photo
// (its own one only with --in-place), an output that is a folder.
bool PlanBatch(const BatchOptions& options, const std::vector<std::string>& inputs,
               std::vector<BatchJob>& jobs, std::string& error);

// Whether the batch takes a file of this name from a folder: the types
// LoadBitmap reads, by extension in any case.
bool IsPhotoName(const std::string& name);

// Creates the folder that is to hold output, with its parents. False with a
// message when it cannot.
bool MakeOutputFolder(const std::string& output, std::string& error);

// Leaves out the jobs of files in folder (the report's, whose thumbnails are
// no photos of the batch when it lies in an INPUT folder).
void LeaveOutFolder(const std::string& folder, std::vector<BatchJob>& jobs);
