// vudavarezur --batch: SCRIPT run once per photo by worker processes.
#pragma once

#include "HostOptions.h"

// Plans the batch, runs it with the workers and reports it. Returns the
// exit status: 0 when every photo was written or skipped, 1 when any
// failed, 2 when the batch cannot start, 128 + the signal when interrupted.
int RunBatch(const HostOptions& options, int argc, char** argv);
