/*
 * Brackets one script run with a recording and turns it into a one-row page. The start call fills
 * a process-wide state and arms an exit handler; the finish call, made directly or by that
 * handler, closes the record, reads it back from the same prefix and writes the page.
 */
#include "ReportSingleRun.h"

#include "ReportBatch.h"
#include "ReportRecorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{
struct SingleRun
{
    bool active = false;
    std::string page;
    std::string folder;
    std::string script;
    std::chrono::steady_clock::time_point start;
    std::string date;
};

SingleRun& State()
{
    static SingleRun run;
    return run;
}

// A script that calls os.exit ends the program without returning.
void FinishAtExit()
{
    // The handler has no exit code to pass on, so after os.exit only a missing saved bitmap marks
    // the photo failed.
    FinishSingleRunReport(0);
}
} // namespace

bool StartSingleRunReport(lua_State* L, const std::string& pagePath, const std::string& script,
                          std::string& error)
{
    SingleRun& run = State();
    run.page = pagePath;
    run.folder = ReportFolder(pagePath);
    run.script = script;
    if (!PrepareReportFolder(run.folder, error))
    {
        return false;
    }
    StartReportRecording((fs::path(run.folder) / "000001").string());
    RecordColorCorrectionOffsets(L);
    run.start = std::chrono::steady_clock::now();
    run.date = ReportDate();
    run.active = true;
    // State() has already built its static, so at exit this handler runs before that object is
    // destroyed.
    std::atexit(&FinishAtExit);
    return true;
}

void FinishSingleRunReport(int status)
{
    SingleRun& run = State();
    if (!run.active)
    {
        return;
    }
    // Cleared before the work, so the exit handler finds nothing left to do after a direct call.
    run.active = false;
    // Must come before ReadPhotoFiles, which reads what this writes.
    FinishReportRecording();
    ReportEntry entry;
    ReadPhotoFiles(entry, (fs::path(run.folder) / "000001").string(), run.page);
    if (status != 0 || !entry.record.after.present)
    {
        entry.outcome = PhotoOutcome::Failed;
        entry.reason = status != 0 ? "the script failed (its error is on standard error)"
                                   : "the script saved no bitmap";
        if (entry.input.empty())
        {
            entry.input = run.script;
        }
    }
    ReportSummary summary;
    summary.title = "Report";
    summary.script = run.script;
    summary.date = run.date;
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    entry.seconds = summary.seconds;
    std::string error;
    if (!WriteReportPage(run.page, summary, {entry}, error))
    {
        std::fprintf(stderr, "vudavarezur: %s\n", error.c_str());
    }
}
