// The batch's worker processes on the system's own process calls
// (posix_spawn, or CreateProcess on Windows): real host processes started,
// their output collected, canceled through their cancel events, killed.
#include "BatchWorkers.h"

#include "BatchCancelEvents.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// Both paths are compiled in as macros, so the build has to define them.
const std::string kHost = VUDAV_TEST_HOST;
const std::string kScripts = VUDAV_TEST_SCRIPTS;

// A folder of its own for each test, below the working folder.
fs::path Folder(const char* name)
{
    // Emptied at the start and not at the end, so the files of the last run stay for a look after
    // a failure. Two tests using one name would delete each other's files.
    const fs::path folder = fs::path("batch_workers") / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The first element is the program's own name, as in argv. The input is in.png for each run, and
// the tests look for that name in the output.
std::vector<std::string> HostRun(const std::string& script, const fs::path& output)
{
    return {kHost, kScripts + "/" + script, "in.png", output.string()};
}

// Waits until every path exists; false after 20 seconds.
bool AwaitFiles(const std::vector<fs::path>& paths)
{
    // 400 looks, 50 milliseconds apart, make the 20 seconds.
    for (int i = 0; i < 400; ++i)
    {
        bool all = true;
        for (const fs::path& path : paths)
        {
            all = all && fs::exists(path);
        }
        if (all)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Collects finished workers until none runs; at most 30 seconds.
std::vector<FinishedWorker> AwaitAll(BatchWorkers& workers)
{
    // Past the deadline the list is returned as it stands, so a stuck worker shows as a wrong
    // count in the caller's size check and does not hang the test.
    std::vector<FinishedWorker> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (workers.Running() > 0 && std::chrono::steady_clock::now() < deadline)
    {
        for (FinishedWorker& worker : workers.Wait(100))
        {
            all.push_back(worker);
        }
    }
    return all;
}

// One run succeeds and one names a missing script, side by side. They may finish in either order,
// so the reports are told apart by the id that Start returned.
TEST(BatchWorkers, CollectsEachWorkersStatusAndOutput)
{
    const fs::path folder = Folder("collects");
    BatchWorkers workers;
    std::string error;
    const int good = workers.Start(kHost, HostRun("show_args.lua", folder / "good.txt"), "", error);
    ASSERT_GE(good, 0) << error;
    const int bad = workers.Start(kHost, {kHost, kScripts + "/no_such_script.lua"}, "", error);
    ASSERT_GE(bad, 0) << error;
    const std::vector<FinishedWorker> finished = AwaitAll(workers);
    ASSERT_EQ(finished.size(), 2u);
    for (const FinishedWorker& worker : finished)
    {
        if (worker.id == good)
        {
            EXPECT_EQ(worker.status, 0) << worker.output;
            EXPECT_NE(worker.output.find("registered - ColorCorrection plug-in"), std::string::npos)
                << worker.output;
        }
        else
        {
            EXPECT_EQ(worker.id, bad);
            EXPECT_EQ(worker.status, 1);
            EXPECT_NE(worker.output.find("cannot open"), std::string::npos) << worker.output;
        }
    }
    std::ifstream shown(folder / "good.txt");
    std::string line;
    // The first line is read and dropped; the input is on the second.
    std::getline(shown, line);
    std::getline(shown, line);
    EXPECT_EQ(line, "input=in.png");
}

TEST(BatchWorkers, CancelEventsStopTheRunningPlugInCalls)
{
    const fs::path folder = Folder("cancel");
    BatchWorkers workers;
    std::string error;
    for (const char* name : {"a.png", "b.png"})
    {
        ASSERT_GE(workers.Start(kHost, HostRun("cancel_loop.lua", folder / name), "", error), 0)
            << error;
    }
    // Both workers must be inside their plug-in call before the cancel. An earlier one could end
    // them before the call, without the message that is looked for below.
    ASSERT_TRUE(AwaitFiles({folder / "a.png.started", folder / "b.png.started"}));
    workers.CancelAll();
    const std::vector<FinishedWorker> finished = AwaitAll(workers);
    ASSERT_EQ(finished.size(), 2u);
    for (const FinishedWorker& worker : finished)
    {
        // Status 1 and the message show that each worker noticed the event and ended by itself. A
        // killed worker would report another status and no such text.
        EXPECT_EQ(worker.status, 1);
        EXPECT_NE(worker.output.find("canceled while correcting in.png"), std::string::npos)
            << worker.output;
    }
}

TEST(BatchWorkers, KillEndsWorkersAtOnce)
{
    const fs::path folder = Folder("kill");
    BatchWorkers workers;
    std::string error;
    ASSERT_GE(workers.Start(kHost, HostRun("hang_writing.lua", folder / "a.png"), "", error), 0)
        << error;
    ASSERT_TRUE(AwaitFiles({folder / "a.png.started"}));
    const auto start = std::chrono::steady_clock::now();
    workers.KillAll();
    // Checked without a Wait in between: KillAll must itself see the workers gone. Wait then has
    // nothing to report, so callers get no finished entry for workers they killed this way.
    EXPECT_EQ(workers.Running(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(workers.Wait(0).empty());
}

// Ends a process from outside, as the OOM killer or a task manager does:
// no handler of its own runs.
void KillOutright(long pid)
{
#if defined(_WIN32)
    // The exit code 9 passed to TerminateProcess is what the tests expect as the worker's status
    // on Windows.
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(TerminateProcess(process, 9));
    CloseHandle(process);
#else
    // ASSERT_EQ returns from this function alone. The calling test goes on after a failure here,
    // and then fails on its own checks.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
#endif
}

TEST(BatchWorkers, AWorkerKilledOutrightLeavesNoTemporaryFileOfItsOwn)
{
    const fs::path folder = Folder("killed_outright");
    BatchWorkers workers;
    std::string error;
    const fs::path output = folder / "a.png";
    // The output path is handed to Start as well as to the script. The test expects the dead
    // worker's temporary file beside that path to be removed.
    const int id = workers.Start(kHost, HostRun("cancel_loop.lua", output), output.string(), error);
    ASSERT_GE(id, 0) << error;
    ASSERT_TRUE(AwaitFiles({folder / "a.png.started"}));
    // The worker's save under way, and another writer's beside it.
    const long pid = workers.ProcessId(id);
    // Needs the process id while the worker still runs. For id 4711 the two names are
    // .vudavarezur-4711-Ab12Cd and .vudavarezur-4715-Ab12Cd, so nothing but the id tells them
    // apart, and removing by pattern alone would delete the other writer's save.
    const fs::path own = folder / (".vudavarezur-" + std::to_string(pid) + "-Ab12Cd");
    const fs::path other = folder / (".vudavarezur-" + std::to_string(pid + 4) + "-Ab12Cd");
    std::ofstream(own).put('x');
    std::ofstream(other).put('x');
    KillOutright(pid);
    const std::vector<FinishedWorker> finished = AwaitAll(workers);
    ASSERT_EQ(finished.size(), 1u);
#if defined(_WIN32)
    EXPECT_EQ(finished[0].status, 9);
#else
    // Death by a signal is reported as the shell does it, 128 plus the signal's number: 128 + 9 =
    // 137 for SIGKILL.
    EXPECT_EQ(finished[0].status, 128 + SIGKILL);
#endif
    // No waiting here: the removal has to be done by the time the worker is reported as finished.
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other));
}

// The next report of workers.Wait; an empty one after 30 seconds.
FinishedWorker AwaitNext(BatchWorkers& workers)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const std::vector<FinishedWorker> finished = workers.Wait(100);
        if (!finished.empty())
        {
            // Only the first report is returned, so a second one in the same Wait would be lost.
            // The tests that call this run a single worker and expect one report at a time.
            EXPECT_EQ(finished.size(), 1u);
            return finished[0];
        }
    }
    ADD_FAILURE() << "no worker finished";
    // The id -1 matches no worker, since the ids of started ones are 0 or more.
    return {-1, -1, "", false, false};
}

// A serving worker started for the test, idle.
class ServingWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        id = workers.StartServing(kHost, {kHost}, error);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a
        // valid id.
        ASSERT_GE(id, 0) << error;
    }

    BatchWorkers workers;
    int id = -1;
    std::string error;
};

TEST_F(ServingWorker, RunsPhotoAfterPhotoWithTheOutputOfEach)
{
    const fs::path folder = Folder("serving");
    const long pid = workers.ProcessId(id);
    ASSERT_TRUE(workers.Hand(id, HostRun("show_args.lua", folder / "a.txt"), "", error)) << error;
    // No Wait comes between the two calls, so the report on the first photo is still to be
    // collected when the second is offered.
    EXPECT_FALSE(workers.Hand(id, HostRun("show_args.lua", folder / "b.txt"), "", error))
        << "a busy worker took a second photo";
    FinishedWorker first = AwaitNext(workers);
    EXPECT_EQ(first.id, id);
    EXPECT_EQ(first.status, 0) << first.output;
    // A report carries two separate facts: photo says that a run is done, ended that the process
    // is gone. Here the photo is done and the worker lives on for the next one.
    EXPECT_FALSE(first.ended);
    EXPECT_TRUE(first.photo);
    EXPECT_NE(first.output.find("registered - ColorCorrection plug-in"), std::string::npos)
        << first.output;
    EXPECT_TRUE(fs::exists(folder / "a.txt"));
    // The same process; the second run's output alone, and its own status.
    ASSERT_TRUE(workers.Hand(id, {kHost, "--no-default-plugin", kScripts + "/no_such_script.lua"},
                             "", error))
        << error;
    FinishedWorker second = AwaitNext(workers);
    EXPECT_EQ(second.status, 1);
    EXPECT_FALSE(second.ended);
    EXPECT_EQ(workers.ProcessId(id), pid);
    EXPECT_NE(second.output.find("cannot open"), std::string::npos) << second.output;
    // This run loads no default plug-in, so the word registered could only be left over from the
    // first run's output.
    EXPECT_EQ(second.output.find("registered"), std::string::npos) << second.output;
    // Retired, it ends by itself, running nothing.
    workers.Retire(id);
    // The third kind of report: the process has ended with no photo in hand, so a caller must not
    // count a photo for it.
    FinishedWorker end = AwaitNext(workers);
    EXPECT_EQ(end.id, id);
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.photo);
    EXPECT_EQ(workers.Running(), 0u);
    // An id whose worker has gone is refused with false, the same answer as for a busy one.
    EXPECT_FALSE(workers.Hand(id, HostRun("show_args.lua", folder / "c.txt"), "", error));
}

TEST_F(ServingWorker, KilledOutrightEndsWithItsPhoto)
{
    const fs::path folder = Folder("serving_killed");
    const fs::path output = folder / "a.png";
    ASSERT_TRUE(workers.Hand(id, HostRun("cancel_loop.lua", output), output.string(), error))
        << error;
    ASSERT_TRUE(AwaitFiles({folder / "a.png.started"}));
    KillOutright(workers.ProcessId(id));
    // One report stands for both the death and the photo that was being worked on, so the caller
    // learns which photo was lost. Running is 0 straight after it.
    FinishedWorker finished = AwaitNext(workers);
    EXPECT_EQ(finished.id, id);
    EXPECT_TRUE(finished.ended);
    EXPECT_TRUE(finished.photo);
#if defined(_WIN32)
    EXPECT_EQ(finished.status, 9);
#else
    EXPECT_EQ(finished.status, 128 + SIGKILL);
#endif
    EXPECT_EQ(workers.Running(), 0u);
}

// A batch of three photos of which two start, run as a worker itself, so
// that the test knows its process id; its output folder.
fs::path StartBatch(BatchWorkers& workers, const fs::path& folder, const char* script, int& id)
{
    fs::create_directories(folder / "in");
    for (const char* name : {"a.png", "b.png", "c.png"})
    {
        // Each input is a single byte and no real picture; the tests need the names and the start
        // of each run.
        std::ofstream(folder / "in" / name).put('x');
    }
    std::string error;
    // With -j 2 the batch runs a.png and b.png at once, and c.png has to wait for a free worker.
    // Neither script lets its run finish by itself, so c.png stays waiting.
    id = workers.Start(kHost,
                       {kHost, "--batch", "-j", "2", "-o", (folder / "out").string(),
                        kScripts + "/" + script, (folder / "in").string()},
                       "", error);
    // EXPECT and not ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_GE(id, 0) << error;
    EXPECT_TRUE(AwaitFiles({folder / "out" / "a.png.started", folder / "out" / "b.png.started"}));
    return folder / "out";
}

TEST(BatchWorkers, BatchCanceledThroughItsOwnEventCancelsItsWorkers)
{
    BatchWorkers workers;
    int id = -1;
    const fs::path out = StartBatch(workers, Folder("batch_cancel"), "cancel_loop.lua", id);
    // The event is that of the batch process, not of its workers, so the batch has to pass the
    // request on.
    ASSERT_TRUE(SetWorkerCancelEvent(workers.ProcessId(id)));
    const std::vector<FinishedWorker> finished = AwaitAll(workers);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].status, 130) << finished[0].output;
    // Two running photos and the waiting c.png make the 3 canceled. A photo that never started
    // counts as canceled, not as skipped.
    EXPECT_NE(finished[0].output.find("batch: 0 written, 0 skipped, 0 failed, 3 canceled"),
              std::string::npos)
        << finished[0].output;
    EXPECT_FALSE(fs::exists(out / "c.png.started"));
}

TEST(BatchWorkers, BatchSetTwiceEndsItsWorkersAndTheirTemporaryFiles)
{
    BatchWorkers workers;
    int id = -1;
    const fs::path out = StartBatch(workers, Folder("batch_quit"), "hang_writing.lua", id);
    // The temporary file has to exist before the requests, or finding none at the end would prove
    // nothing. Its name carries no process id.
    ASSERT_TRUE(fs::exists(out / ".vudavarezur-ab12Cd"));
    const long batch = workers.ProcessId(id);
    ASSERT_TRUE(SetWorkerCancelEvent(batch));
    // The batch takes the first request before the second comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // One request alone must not end this batch, as its workers hang; it is the second that gives
    // up on them.
    ASSERT_EQ(workers.Running(), 1u) << "the batch ended after one request";
    ASSERT_TRUE(SetWorkerCancelEvent(batch));
    const std::vector<FinishedWorker> finished = AwaitAll(workers);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].status, 130) << finished[0].output;
    EXPECT_NE(finished[0].output.find("vudavarezur: interrupted"), std::string::npos)
        << finished[0].output;
    // Looks for the prefix with its dash, which names with and without a process id share. Other
    // files, such as a.png.started, may stay.
    for (const fs::directory_entry& entry : fs::directory_iterator(out))
    {
        EXPECT_EQ(entry.path().filename().string().find(".vudavarezur-"), std::string::npos)
            << entry.path();
    }
}
} // namespace
