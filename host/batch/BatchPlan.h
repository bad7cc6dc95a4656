// Which photos a batch reads and where each one's output goes, decided and
// checked before any work starts.
#pragma once

#include "HostOptions.h"

#include <string>
#include <vector>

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
