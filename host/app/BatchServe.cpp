#include "BatchServe.h"

#include "BatchChannel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <clocale>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if !defined(_WIN32)
extern char** environ;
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
// What a run could change for the next that a fresh state does not reset:
// the working folder and the environment (Lua's own libraries change
// neither, LuaJIT's FFI can).
struct Inheritance
{
    std::string folder;
    std::vector<std::string> environment;

    bool operator==(const Inheritance& other) const
    {
        return folder == other.folder && environment == other.environment;
    }
};

Inheritance CurrentInheritance()
{
    Inheritance now;
    std::error_code failure;
    now.folder = std::filesystem::current_path(failure).string();
#if defined(_WIN32)
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; entry != nullptr && *entry != '\0';
         entry += std::strlen(entry) + 1)
    {
        now.environment.emplace_back(entry);
    }
    if (block != nullptr)
    {
        FreeEnvironmentStringsA(block);
    }
#else
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        now.environment.emplace_back(*entry);
    }
#endif
    return now;
}

// Freed memory stays with the worker for the next photo: its bitmaps, larger
// than the heap would hand out otherwise, come from the heap rather than
// fresh mappings, whose pages the system faults in and zeroes anew, and the
// heap's top is not given back between photos. What the worker holds is
// what its largest photo needed.
void KeepFreedMemory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

// What a fresh process would give the run besides a fresh state: the C
// locale (os.setlocale sets it) and the C library's random numbers as if
// never seeded (math.randomseed seeds them).
void ResetProcessState()
{
    std::setlocale(LC_ALL, "C");
    std::srand(1);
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
    KeepFreedMemory();
    const Inheritance start = CurrentInheritance();
    std::vector<std::string> run;
    while (ReadRun(runs, run))
    {
        ResetProcessState();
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
        if (!WriteReply(replies, status, !(CurrentInheritance() == start)))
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
