#include "BatchRun.h"

#include "BatchPlan.h"
#include "BatchProgress.h"
#include "BatchWorkers.h"
#include "ReportBatch.h"
#include "UsableCores.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#define VUDAV_STDERR_IS_TERMINAL() (_isatty(2) != 0)
#else
#include <unistd.h>
#define VUDAV_STDERR_IS_TERMINAL() (::isatty(2) != 0)
#endif

namespace fs = std::filesystem;

namespace
{
constexpr int kExitFailed = 1;
constexpr int kExitCannotStart = 2;
constexpr int kExitNothingToDo = 2;
// How often the batch looks at its workers while they run, and while it
// cancels them (a worker that makes its cancel event late is canceled too).
constexpr int kTickMilliseconds = 250;
constexpr int kCancelTickMilliseconds = 50;
constexpr int kStartAttempts = 3;
// A worker runs photo after photo, each in a fresh Lua state, and is
// replaced after this many: what a photo's run leaks past its state (memory
// a codec loses, a descriptor, a thread or process a script leaves) cannot
// pile up beyond it, while its start-up, a few milliseconds, is shared by
// enough photos to cost well under 1 % of them.
constexpr unsigned kPhotosPerWorker = 32;
// How long workers that were told to end get to do so once the batch is done.
constexpr auto kRetireGrace = std::chrono::seconds(2);

// A worker's command line: the host options that shape a run, then SCRIPT,
// the photo and its output, so that the script sees the arg of a single run.
std::vector<std::string> WorkerArguments(const BatchRun& run, const BatchJob& job,
                                         const std::string& reportItem)
{
    std::vector<std::string> args{run.program};
    args.insert(args.end(), run.workerOptions.begin(), run.workerOptions.end());
    if (!reportItem.empty())
    {
        args.insert(args.end(), {"--report-item", reportItem});
    }
    if (run.script[0] == '-')
    {
        args.push_back("--");
    }
    args.insert(args.end(), {run.script, job.input, job.output});
    return args;
}

bool OutputExists(const std::string& output)
{
    std::error_code failure;
    return fs::is_regular_file(output, failure);
}

class BatchRunner
{
public:
    BatchRunner(const BatchRun& run, std::vector<BatchJob> jobs, const LeftOut& leftOut)
        : m_run(run), m_jobs(std::move(jobs)), m_leftOut(leftOut),
          m_progress(m_jobs.size(), VUDAV_STDERR_IS_TERMINAL())
    {
        if (!run.report.empty())
        {
            m_report = std::make_unique<BatchReport>(run.report, run.script, ReportEntries());
            m_report->Describe(run.inputs, run.options.outDir);
        }
        const unsigned asked = run.options.jobs != 0 ? run.options.jobs : UsableCores();
        m_atOnce = std::max<std::size_t>(1, std::min<std::size_t>(asked, m_jobs.size()));
    }

    int Run()
    {
        if (m_run.program.empty())
        {
            std::cerr << "vudavarezur: cannot find this program's own file" << std::endl;
            return kExitCannotStart;
        }
        std::string error;
        if (m_report && !m_report->Prepare(error))
        {
            std::cerr << "vudavarezur: " << error << std::endl;
            return kExitCannotStart;
        }
        // The workers side by side share the cores: a codec that writes on
        // threads starts one per core of its share, not one per core.
        BatchWorkers::ShareCores(std::max(1u, UsableCores() / static_cast<unsigned>(m_atOnce)));
        m_progress.Note("batch: " + std::to_string(m_jobs.size()) +
                        (m_jobs.size() == 1 ? " photo, " : " photos, ") + std::to_string(m_atOnce) +
                        " at a time");
        for (;;)
        {
            const int interrupts = m_workers.Interrupts();
            if (interrupts >= 2)
            {
                return Quit();
            }
            if (interrupts == 1)
            {
                Cancel();
            }
            else
            {
                HandOut();
            }
            if (m_running.empty() && (interrupts > 0 || m_next >= m_jobs.size()))
            {
                break;
            }
            for (const FinishedWorker& worker :
                 m_workers.Wait(interrupts > 0 ? kCancelTickMilliseconds : kTickMilliseconds))
            {
                Finish(worker, interrupts > 0);
            }
            m_progress.Tick();
        }
        // An interrupt while the idle workers end changes no photo.
        const bool interrupted = m_workers.Interrupts() > 0;
        RetireAll();
        m_progress.Summary(m_jobs.size() - m_next, m_leftOut);
        WriteReport();
        if (interrupted)
        {
            return m_workers.InterruptedStatus();
        }
        return m_progress.FailedCount() > 0 ? kExitFailed : 0;
    }

private:
    void HandOut()
    {
        while (m_running.size() < m_atOnce && m_next < m_jobs.size())
        {
            const std::size_t index = m_next++;
            const BatchJob& job = m_jobs[index];
            std::string error;
            if (job.skip)
            {
                m_progress.Skipped(job);
                Report(index, PhotoOutcome::Skipped, "its output exists (--skip-existing)");
                continue;
            }
            if (!MakeOutputFolder(job.output, error))
            {
                m_progress.Failed(job, error);
                Report(index, PhotoOutcome::Failed, error);
                continue;
            }
            if (m_report)
            {
                m_report->Started(index);
            }
            const int id = HandToWorker(index, error);
            if (id < 0)
            {
                m_progress.Failed(job, error);
                Report(index, PhotoOutcome::Failed, error);
                continue;
            }
            m_running[id] = index;
        }
    }

    // The photo goes to an idle worker, or to one started for it. A worker
    // that cannot start (the system short of processes or memory for a
    // moment) is tried twice more before its photo counts as failed; an
    // idle one that has ended meanwhile is let go.
    int HandToWorker(std::size_t index, std::string& error)
    {
        const BatchJob& job = m_jobs[index];
        const std::vector<std::string> args = Arguments(index);
        while (!m_idle.empty())
        {
            const int id = *m_idle.begin();
            m_idle.erase(m_idle.begin());
            if (m_workers.Hand(id, args, job.output, error))
            {
                return id;
            }
            m_workers.Retire(id);
        }
        for (int attempt = 0; attempt < kStartAttempts; ++attempt)
        {
            if (attempt > 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const int id = m_workers.StartServing(m_run.program, {m_run.program}, error);
            if (id >= 0 && m_workers.Hand(id, args, job.output, error))
            {
                return id;
            }
            if (id >= 0)
            {
                m_workers.Retire(id);
            }
        }
        return -1;
    }

    // A worker that has finished a photo takes the next, unless it has run
    // its share, its photo failed (a failure may leave what a success does
    // not) or changed what the next would inherit, or none is left to hand
    // out.
    void KeepOrRetire(const FinishedWorker& worker, bool canceling)
    {
        if (worker.ended)
        {
            m_served.erase(worker.id);
            return;
        }
        if (++m_served[worker.id] < kPhotosPerWorker && worker.status == 0 && !worker.spent &&
            !canceling && m_next < m_jobs.size())
        {
            m_idle.insert(worker.id);
            return;
        }
        m_workers.Retire(worker.id);
    }

    // Lets the idle workers go and gives them time to end by themselves;
    // an interrupt meanwhile ends them at once.
    void RetireAll()
    {
        for (const int id : m_idle)
        {
            m_workers.Retire(id);
        }
        m_idle.clear();
        const int interrupts = m_workers.Interrupts();
        const auto deadline = std::chrono::steady_clock::now() + kRetireGrace;
        while (m_workers.Running() > 0 && std::chrono::steady_clock::now() < deadline)
        {
            if (m_workers.Interrupts() != interrupts)
            {
                m_workers.KillAll();
                break;
            }
            m_workers.Wait(kCancelTickMilliseconds);
        }
    }

    // The first interrupt: no more photos are handed out; the running ones
    // are canceled, again and again until they end.
    void Cancel()
    {
        if (!m_cancelNoted)
        {
            m_progress.Note("vudavarezur: canceling; press Ctrl-C again to quit");
            m_cancelNoted = true;
        }
        m_workers.CancelAll();
    }

    // The second interrupt: the workers end at once, and what they were
    // writing goes with them.
    int Quit()
    {
        m_workers.KillAll();
        m_progress.Note("vudavarezur: interrupted");
        m_progress.Summary(m_jobs.size() - m_next + m_running.size(), m_leftOut);
        WriteReport();
        return m_workers.InterruptedStatus();
    }

    std::vector<std::string> Arguments(std::size_t index) const
    {
        return WorkerArguments(m_run, m_jobs[index],
                               m_report ? m_report->Prefix(index) : std::string());
    }

    void Report(std::size_t index, PhotoOutcome outcome, const std::string& reason)
    {
        if (m_report)
        {
            m_report->Finished(index, outcome, reason);
        }
    }

    // A report that cannot be written is told, and changes no photo.
    void WriteReport()
    {
        std::string error;
        if (m_report && !m_report->Write(error))
        {
            m_progress.Note("vudavarezur: " + error);
        }
    }

    void Finish(const FinishedWorker& worker, bool canceling)
    {
        if (worker.ended)
        {
            m_idle.erase(worker.id);
        }
        const auto running = m_running.find(worker.id);
        if (!worker.photo || running == m_running.end())
        {
            KeepOrRetire(worker, canceling);
            return;
        }
        const std::size_t index = running->second;
        const BatchJob& job = m_jobs[index];
        m_running.erase(running);
        if (m_run.verbose)
        {
            m_progress.Output(worker.output);
        }
        if (worker.status == 0 && OutputExists(job.output))
        {
            m_progress.Written(job, m_run.verbose ? std::vector<std::string>()
                                                  : PhotoNotices(worker.output, job));
            Report(index, PhotoOutcome::Written, "");
        }
        else if (canceling)
        {
            m_progress.Canceled(job);
            Report(index, PhotoOutcome::Canceled, "canceled");
        }
        else
        {
            const std::string reason = worker.status == 0
                                           ? "the script ended without writing '" + job.output + "'"
                                           : FailureReason(worker.output, worker.status);
            m_progress.Failed(job, reason);
            Report(index, PhotoOutcome::Failed, reason);
        }
        KeepOrRetire(worker, canceling);
    }

    // The report's rows, one per photo.
    std::vector<ReportEntry> ReportEntries() const
    {
        std::vector<ReportEntry> entries(m_jobs.size());
        for (std::size_t i = 0; i < m_jobs.size(); ++i)
        {
            entries[i].input = m_jobs[i].input;
            entries[i].output = m_jobs[i].output;
            entries[i].earlier = m_jobs[i].skip;
        }
        return entries;
    }

    const BatchRun& m_run;
    std::vector<BatchJob> m_jobs;
    LeftOut m_leftOut;
    BatchProgress m_progress;
    BatchWorkers m_workers;
    std::size_t m_atOnce = 1;
    std::size_t m_next = 0;
    std::map<int, std::size_t> m_running; // worker id -> job index
    std::set<int> m_idle;                 // serving workers waiting for a photo
    std::map<int, unsigned> m_served;     // worker id -> photos it has run
    bool m_cancelNoted = false;
    std::unique_ptr<BatchReport> m_report;
};
} // namespace

int RunBatch(const BatchRun& run)
{
    std::vector<BatchJob> jobs;
    LeftOut leftOut;
    std::string error;
    if (!PlanBatch(run.options, run.inputs, jobs, leftOut, error) ||
        (!run.options.outDir.empty() &&
         !MakeOutputFolder((fs::path(run.options.outDir) / "x").string(), error)))
    {
        std::cerr << "vudavarezur: " << error << std::endl;
        return kExitCannotStart;
    }
    if (!run.report.empty())
    {
        LeaveOutFolder(ReportFolder(run.report), jobs);
    }
    if (jobs.empty())
    {
        // Nothing to do is a slip of the user's, such as a folder whose
        // photos all lie in subfolders.
        std::cerr << "vudavarezur: no photos in the INPUT folders";
        const std::size_t below =
            run.options.recursive ? 0 : PhotosInSubfolders(run.options, run.inputs);
        if (below > 0)
        {
            std::cerr << "; " << below << (below == 1 ? " photo is" : " photos are")
                      << " in their subfolders, which --recursive takes";
        }
        if (leftOut.hidden + leftOut.excluded > 0)
        {
            std::cerr << " (" << leftOut.hidden << " hidden, " << leftOut.excluded << " excluded)";
        }
        std::cerr << std::endl;
        return kExitNothingToDo;
    }
    BatchRunner runner(run, std::move(jobs), leftOut);
    return runner.Run();
}
