// The parts of BatchWorkers that are the same on every system.
#include "BatchWorkers.h"

#include "BatchCancelEvents.h"
#include "BatchChannel.h"
#include "BatchWorkersState.h"
#include "UsableCores.h"

#include <cstdlib>
#include <string>

namespace
{
// The photos that serving workers have finished, whose replies have come.
void TakeReplies(BatchWorkers::State& state, std::vector<FinishedWorker>& finished)
{
    // Only busy workers are asked, so an idle one is never reported as having finished a photo.
    for (auto& worker : state.running)
    {
        int status = 0;
        bool spent = false;
        if (worker.second.busy && TakeReply(worker.second, status, spent))
        {
            finished.push_back(
                {worker.first, status, OutputTail(worker.second), false, true, spent});
            // From here Hand accepts the worker again; its output was copied into the result
            // above, before Hand clears it.
            worker.second.busy = false;
            worker.second.writes.clear();
        }
    }
}

// Replies first: a worker that replied and then ended has finished its
// photo, and ended idle.
std::vector<FinishedWorker> Finished(BatchWorkers::State& state)
{
    std::vector<FinishedWorker> finished;
    TakeReplies(state, finished);
    for (FinishedWorker& worker : ReapEndedWorkers(state))
    {
        finished.push_back(std::move(worker));
    }
    return finished;
}
} // namespace

// Collects a reply that an ending worker sent before it went. Clearing busy makes a later
// EndedWorker report the end without a photo, so the photo is not counted twice.
void TakeLastReply(int id, BatchWorkers::State::Worker& worker,
                   std::vector<FinishedWorker>& finished)
{
    int status = 0;
    bool spent = false;
    if (worker.busy && TakeReply(worker, status, spent))
    {
        finished.push_back({id, status, OutputTail(worker), false, true, spent});
        worker.busy = false;
    }
}

FinishedWorker EndedWorker(int id, const BatchWorkers::State::Worker& worker, int status)
{
    // A worker that does not serve has its one photo as its whole run, so its end is always a
    // photo's end. A serving one ends with a photo only when busy; otherwise its output is left
    // out.
    const bool photo = !worker.serving || worker.busy;
    return {id, status, photo ? OutputTail(worker) : std::string(), true, photo};
}

bool BatchWorkers::Hand(int id, const std::vector<std::string>& run, const std::string& output,
                        std::string& error)
{
    const auto found = m_state->running.find(id);
    if (found == m_state->running.end() || !found->second.serving || found->second.busy)
    {
        error = "the worker cannot take a photo";
        return false;
    }
    State::Worker& worker = found->second;
    // OutputTail must show this photo's output alone, or notices and errors of the one before
    // would be laid to it.
    ClearOutput(worker);
    worker.writes = output;
    if (!SendRun(worker, EncodeRun(run)))
    {
        error = "the worker has ended";
        return false;
    }
    // Set only once the run is sent. After a false return the worker is still not busy, and
    // BatchRunner retires it and tries another.
    worker.busy = true;
    return true;
}

std::vector<FinishedWorker> BatchWorkers::Wait(int milliseconds)
{
    State& state = *m_state;
    std::vector<FinishedWorker> finished = Finished(state);
    // The batch's own event is looked at once a wait (the shared-memory
    // events off Windows wake nobody).
    state.requests += TakeCancelRequest(state.ownEvent) ? 1 : 0;
    // Blocks only when there is nothing to tell. An interrupt that came since the last call
    // differs from seenInterrupts and returns at once, so the caller need not sit out the wait
    // before it cancels.
    if (finished.empty() && Interrupts() == state.seenInterrupts)
    {
        AwaitWorkerOrInterrupt(state, milliseconds);
        state.requests += TakeCancelRequest(state.ownEvent) ? 1 : 0;
        finished = Finished(state);
    }
    state.seenInterrupts = Interrupts();
    return finished;
}

void BatchWorkers::CancelAll()
{
    for (const auto& worker : m_state->running)
    {
        // An idle serving worker has no photo to cancel. Calling this repeatedly is expected:
        // BatchRunner does so on each turn of its loop after the first interrupt.
        if (!worker.second.serving || worker.second.busy)
        {
            SetWorkerCancelEvent(worker.second.pid);
        }
    }
}

// Sets the variable in this process's own environment, which child processes inherit as it is when
// they start, so it must be called before the first worker. With 16 cores and 4 workers the runner
// passes 4.
void BatchWorkers::ShareCores(unsigned cores)
{
    const std::string value = std::to_string(cores);
#if defined(_WIN32)
    SetEnvironmentVariableA(kCoresVariable, value.c_str());
#else
    ::setenv(kCoresVariable, value.c_str(), 1);
#endif
}

std::size_t BatchWorkers::Running() const
{
    return m_state->running.size();
}

long BatchWorkers::ProcessId(int id) const
{
    // An id no longer in the running map gives 0 instead of a process id.
    const auto worker = m_state->running.find(id);
    return worker == m_state->running.end() ? 0 : worker->second.pid;
}

int BatchWorkers::Interrupts() const
{
    // Signals and requests through the batch's own event count alike: one of each makes two, at
    // which BatchRunner quits instead of canceling.
    return SignalInterrupts() + m_state->requests;
}
