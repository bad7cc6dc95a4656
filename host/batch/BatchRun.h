// vudavarezur --batch: SCRIPT run once per photo by worker processes, each
// of which runs photo after photo in a fresh Lua state.
#pragma once

#include "BatchPlan.h"

#include <string>
#include <vector>

struct BatchRun
{
    BatchOptions options;
    // The program each worker runs, with workerOptions first, then its
    // --report-item, SCRIPT, the photo and its output.
    std::string program;
    std::vector<std::string> workerOptions;
    std::string script;
    std::vector<std::string> inputs;
    // The report page to write; empty for none.
    std::string report;
    // Show what each photo's run printed.
    bool verbose = false;
};

// Plans the batch, runs it with the workers and reports it. Returns the
// exit status: 0 when every photo was written or skipped, 1 when any
// failed, 2 when the batch cannot start, 128 + the signal when interrupted.
int RunBatch(const BatchRun& run);
