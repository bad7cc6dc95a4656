// vudavarezur: the reference host of the VudavArezur engine. Sets up the
// logger, the cancel event, the Lua state with the engine's script API and
// the plug-in modules, then runs the user's script.
#include "BatchRun.h"
#include "BatchServe.h"
#include "BitmapBuffer.h"
#include "BuildDescription.h"
#include "CancelEvent.h"
#include "DefaultCallBack.h"
#include "ExitTeardown.h"
#include "HostLogging.h"
#include "HostOptions.h"
#include "PluginLoader.h"
#include "ScriptRunner.h"

#if defined(VUDAV_HOST_IMAGE_IO)
#include "ReportRecorder.h"
#include "ReportSingleRun.h"
#endif

#include <VudavArezur/ImageFiles.h>

#include <log4cplus/initializer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#define VUDAV_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VUDAV_ISATTY(fd) ::isatty(fd)
#endif

static_assert(kDefaultMaxPixels == kImageFilesDefaultMaxPixels,
              "the host's limit is the image files library's");

namespace
{
constexpr int kExitScriptError = 1;
constexpr int kExitUsage = 2;

bool LoadDefaultPlugin(lua_State* L)
{
    const std::vector<std::string> candidates = DefaultPluginCandidates();
    for (const std::string& candidate : candidates)
    {
        if (std::ifstream(candidate).good())
        {
            std::string error;
            if (LoadPluginModule(candidate, L, error))
            {
                return true;
            }
            std::cerr << "vudavarezur: " << error << std::endl;
            return false;
        }
    }
    std::cerr << "vudavarezur: the plug-in " VUDAV_HOST_PLUGIN_FILE " was not found; looked at:\n";
    for (const std::string& candidate : candidates)
    {
        std::cerr << "  " << candidate << "\n";
    }
    std::cerr << "(use --plugin PATH, or --no-default-plugin)" << std::endl;
    return false;
}

// The Lua the host was built against; LuaJIT's lua.hpp includes luajit.h.
const char* ScriptLanguageName()
{
#if defined(LUAJIT_VERSION)
    return LUAJIT_VERSION;
#else
    return LUA_RELEASE;
#endif
}

// --report-item records this batch worker's photo; --report makes a page
// of this run's.
bool StartReport(lua_State* L, const HostOptions& options, const char* script)
{
    if (options.reportItem.empty() && options.report.empty())
    {
        return true;
    }
#if defined(VUDAV_HOST_IMAGE_IO)
    std::string error;
    if (!options.reportItem.empty())
    {
        StartReportRecording(options.reportItem);
        RecordColorCorrectionOffsets(L);
        // Once a process: a worker that runs photo after photo records
        // each photo anew, and a script's os.exit writes the last one.
        static const bool atExit = std::atexit(&FinishReportRecording) == 0;
        (void)atExit;
        return true;
    }
    if (StartSingleRunReport(L, options.report, script, error))
    {
        return true;
    }
    std::cerr << "vudavarezur: " << error << std::endl;
#else
    (void)L;
    (void)script;
    std::cerr << "vudavarezur: this build reads and writes no image files, so it makes no "
                 "report"
              << std::endl;
#endif
    return false;
}

struct StateCloser
{
    lua_State* L;
    ~StateCloser() { lua_close(L); }
};

struct EventCloser
{
    ~EventCloser() { CloseCancelEvent(); }
};

// The process's part of a run: the interrupt handler and the cancel event.
// The handler first, so that no signal ends the program between the
// event's creation and its handling.
HANDLE StartProcess()
{
    InstallInterruptHandler();
    std::string error;
    HANDLE cancelEvent = CreateCancelEvent(error);
    if (cancelEvent == nullptr)
    {
        std::cerr << "vudavarezur: " << error << std::endl;
    }
    return cancelEvent;
}

// The script's run in a Lua state of its own, with the plug-ins registered
// in it; the state is closed when the run ends. lastRun: the process exits
// after it, so its large bitmaps are left to the system, which takes back
// the memory after the process has gone (see LeaveTeardownToHelper).
int RunInFreshState(const HostOptions& options, int argc, char** argv, HANDLE cancelEvent,
                    bool lastRun)
{
    std::string error;
    lua_State* L = luaL_newstate();
    if (L == nullptr)
    {
        std::cerr << "vudavarezur: cannot create the Lua state" << std::endl;
        return kExitScriptError;
    }
    // Closing the state runs the finalisers, which delete every bitmap the
    // script still holds.
    StateCloser stateCloser{L};
    luaL_openlibs(L);
    ImageScriptSettings images;
    images.maxPixels = options.maxPixels;
    images.quiet = options.quiet;
    RegisterImageFiles(L, images);
    RegisterRequestCancel(L, cancelEvent);
    RegisterDefaultCallBack(L, VUDAV_ISATTY(2) != 0);
    SetScriptArgs(L, options.scriptArgs);

    if (options.defaultPlugin && !LoadDefaultPlugin(L))
    {
        return kExitScriptError;
    }
    for (const std::string& plugin : options.plugins)
    {
        if (!LoadPluginModule(plugin, L, error))
        {
            std::cerr << "vudavarezur: " << error << std::endl;
            return kExitScriptError;
        }
    }
    if (!StartReport(L, options, argv[options.scriptIndex]))
    {
        return kExitUsage;
    }
    std::cout.flush();
    const int status = RunScript(L, argc, argv, options.scriptIndex);
#if defined(VUDAV_HOST_IMAGE_IO)
    FinishSingleRunReport(status);
#endif
    if (lastRun && LeaveTeardownToHelper())
    {
        BitmapBuffer::LeaveLargeRowsToExit();
    }
    return status;
}

int RunHost(const HostOptions& options, int argc, char** argv)
{
    std::string error;
    if (!ConfigureHostLogging(options.logConfig, options.verbose, error))
    {
        std::cerr << "vudavarezur: " << error << std::endl;
        return kExitUsage;
    }
    HANDLE cancelEvent = StartProcess();
    if (cancelEvent == nullptr)
    {
        return kExitScriptError;
    }
    EventCloser eventCloser;
    return RunInFreshState(options, argc, argv, cancelEvent, true);
}

void WarnOfMisplacedOptions(const HostOptions& options, int argc, char** argv)
{
    for (const std::string& warning : MisplacedHostOptions(options, argc, argv))
    {
        std::cerr << "vudavarezur: warning: " << warning << std::endl;
    }
}

// A batch worker that runs photo after photo (--batch-worker): each photo's
// command line is parsed and run as a single run would be, in a fresh Lua
// state, with the cancel event cleared.
int ServeBatchPhotos(int argc, char** argv)
{
    log4cplus::Initializer logging;
    HANDLE cancelEvent = StartProcess();
    if (cancelEvent == nullptr)
    {
        return kExitScriptError;
    }
    EventCloser eventCloser;
    bool logConfigured = false;
    return ServeBatch(
        argc, argv,
        [&](int runArgc, char** runArgv)
        {
            HostOptions options;
            std::string error;
            if (!ParseHostOptions(runArgc, runArgv, options, error) || options.scriptIndex == 0 ||
                options.batch.enabled)
            {
                std::cerr << "vudavarezur: " << (error.empty() ? "not a photo's run" : error)
                          << std::endl;
                return kExitUsage;
            }
            WarnOfMisplacedOptions(options, runArgc, runArgv);
            if (!logConfigured && !ConfigureHostLogging(options.logConfig, options.verbose, error))
            {
                std::cerr << "vudavarezur: " << error << std::endl;
                return kExitUsage;
            }
            logConfigured = true;
            ResetEvent(cancelEvent);
            const int status = RunInFreshState(options, runArgc, runArgv, cancelEvent, false);
#if defined(VUDAV_HOST_IMAGE_IO)
            if (!options.reportItem.empty())
            {
                FinishReportRecording();
            }
#endif
            return status;
        });
}
} // namespace

int main(int argc, char** argv)
{
    if (IsBatchWorker(argc, argv))
    {
        return ServeBatchPhotos(argc, argv);
    }
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error))
    {
        std::cerr << "vudavarezur: " << error << "\n"
                  << "Try 'vudavarezur --help'." << std::endl;
        return kExitUsage;
    }
    if (options.help)
    {
        std::cout << HostUsage("vudavarezur");
        return 0;
    }
    if (options.version)
    {
        std::cout << "vudavarezur " VUDAV_HOST_VERSION " (" << ScriptLanguageName() << ")\n";
        if (*VUDAV_BUILD_DESCRIPTION)
        {
            std::cout << "built from git " VUDAV_BUILD_DESCRIPTION "\n";
        }
        std::cout << std::flush;
        return 0;
    }
    WarnOfMisplacedOptions(options, argc, argv);
    if (options.batch.enabled)
    {
        BatchRun run;
        run.options = options.batch;
        run.program = ProgramFile();
        run.workerOptions = WorkerOptions(options);
        run.script = argv[options.scriptIndex];
        run.inputs.assign(argv + options.scriptIndex + 1, argv + argc);
        run.report = options.report;
        run.verbose = options.verbose;
        return RunBatch(run);
    }
    log4cplus::Initializer logging;
    return RunHost(options, argc, argv);
}
