#include "BatchServe.h"

#include "BatchChannel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace
{
constexpr int kExitUsage = 2;

bool ParseEnd(const char* text, ChannelEnd& end)
{
    char* stop = nullptr;
    const long long value = std::strtoll(text, &stop, 10);
    end = static_cast<ChannelEnd>(value);
    return stop != text && *stop == '\0' && value >= 0;
}

// The pipes stay the worker's own: the programs a script starts get none.
void KeepToItself(ChannelEnd end)
{
#if defined(_WIN32)
    SetHandleInformation(reinterpret_cast<HANDLE>(end), HANDLE_FLAG_INHERIT, 0);
#else
    ::fcntl(static_cast<int>(end), F_SETFD, FD_CLOEXEC);
#endif
}
} // namespace

bool IsBatchWorker(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], "--batch-worker") == 0;
}

int ServeBatch(int argc, char** argv, const std::function<int(int, char**)>& runPhoto)
{
    ChannelEnd runs = 0;
    ChannelEnd replies = 0;
    ChannelEnd ready = 0;
    if (argc < 4 || argc > 5 || !ParseEnd(argv[2], runs) || !ParseEnd(argv[3], replies) ||
        (argc == 5 && !ParseEnd(argv[4], ready)))
    {
        std::cerr << "vudavarezur: --batch-worker RUNS REPLIES [READY] is the batch's own"
                  << std::endl;
        return kExitUsage;
    }
    for (ChannelEnd end : {runs, replies, ready})
    {
        if (end != 0)
        {
            KeepToItself(end);
        }
    }
    std::vector<std::string> run;
    while (ReadRun(runs, run))
    {
        std::vector<char*> runArgv;
        for (std::string& arg : run)
        {
            runArgv.push_back(&arg[0]);
        }
        runArgv.push_back(nullptr);
        const int status = runPhoto(static_cast<int>(run.size()), runArgv.data());
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        if (!WriteReply(replies, status))
        {
            return 0; // the batch has gone
        }
#if defined(_WIN32)
        if (ready != 0)
        {
            SetEvent(reinterpret_cast<HANDLE>(ready));
        }
#endif
    }
    return 0;
}
