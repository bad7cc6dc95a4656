// What the batch's workers share between BatchWorkers.cpp and the
// platform's half of the class (BatchWorkersPosix.cpp, BatchWorkersWin32.cpp).
#pragma once

#include "BatchWorkers.h"

#include "PlatformCalls.h"

#include <map>
#include <string>

struct BatchWorkers::State
{
    struct Worker
    {
        long pid;
        std::string writes; // the output file
#if defined(_WIN32)
        HANDLE process;
        HANDLE output;
#else
        int output;
#endif
    };
    std::map<int, Worker> running; // by worker id
    int nextId = 0;
    int seenInterrupts = 0;
    HANDLE ownEvent = nullptr; // set by another process to cancel the batch
    int requests = 0;          // times it was set
#if defined(_WIN32)
    HANDLE input = nullptr; // NUL, every worker's standard input
#endif
};

// The platform's half of Wait: the workers that have ended, taken out of
// state.running.
std::vector<FinishedWorker> ReapEndedWorkers(BatchWorkers::State& state);

// Sleeps at most milliseconds, less when a worker ends or an interrupt comes.
void AwaitWorkerOrInterrupt(BatchWorkers::State& state, int milliseconds);

// Ctrl-C and the like received so far.
int SignalInterrupts();
