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
        long pid = 0;
        std::string writes; // the output file
#if defined(_WIN32)
        HANDLE process = nullptr;
        HANDLE output = nullptr;
        // A serving worker's pipes and the event it sets after each reply.
        HANDLE runs = nullptr;
        HANDLE replies = nullptr;
        HANDLE ready = nullptr;
#else
        int output = -1;
        int channel = -1; // a serving worker's socket: runs out, replies in
#endif
        bool serving = false;
        bool busy = false; // a serving worker running a photo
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

// The platform's halves of Hand: sends the run; reads a reply that has come
// (false when none has); clears the collected output for the next photo.
bool SendRun(BatchWorkers::State::Worker& worker, const std::string& bytes);
bool TakeReply(BatchWorkers::State::Worker& worker, int& status, bool& spent);
void ClearOutput(BatchWorkers::State::Worker& worker);
std::string OutputTail(const BatchWorkers::State::Worker& worker);

// For a worker that has ended: the reply it wrote before it ended, if it
// was running a photo and replied, added to finished as that photo's end.
void TakeLastReply(int id, BatchWorkers::State::Worker& worker,
                   std::vector<FinishedWorker>& finished);
// The end of a worker that ended with status.
FinishedWorker EndedWorker(int id, const BatchWorkers::State::Worker& worker, int status);

// The platform's half of Wait: the workers that have ended, taken out of
// state.running.
std::vector<FinishedWorker> ReapEndedWorkers(BatchWorkers::State& state);

// Sleeps at most milliseconds, less when a worker ends or an interrupt comes.
void AwaitWorkerOrInterrupt(BatchWorkers::State& state, int milliseconds);

// Ctrl-C and the like received so far.
int SignalInterrupts();
