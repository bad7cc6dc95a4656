// The worker's side of a batch whose workers run photo after photo: it is
// started as "vudavarezur --batch-worker RUNS REPLIES [READY]" with the
// ends of its pipes to the batch (BatchChannel.h), and on Windows the event
// it sets after each reply. Each run starts as in a fresh process: the C
// locale, unseeded C random numbers; a run that changes the working folder
// or the environment makes the worker spent, and the batch replaces it.
#pragma once

#include <functional>

// Whether argv starts a worker that serves a batch.
bool IsBatchWorker(int argc, char** argv);

// Reads photo runs until the batch closes the pipe; runs each with runPhoto
// (its command line, argv[0] included), flushes standard output and error,
// which the batch then reads, and replies with its status. 0 once the pipe
// has ended, 2 for a bad command line.
int ServeBatch(int argc, char** argv, const std::function<int(int, char**)>& runPhoto);
