// The parts of BatchWorkers that are the same on every system.
#include "BatchWorkers.h"

#include "BatchCancelEvents.h"
#include "BatchWorkersState.h"
#include "UsableCores.h"

#include <cstdlib>
#include <string>

std::vector<FinishedWorker> BatchWorkers::Wait(int milliseconds)
{
    State& state = *m_state;
    std::vector<FinishedWorker> finished = ReapEndedWorkers(state);
    // The batch's own event is looked at once a wait (the shared-memory
    // events off Windows wake nobody).
    state.requests += TakeCancelRequest(state.ownEvent) ? 1 : 0;
    if (finished.empty() && Interrupts() == state.seenInterrupts)
    {
        AwaitWorkerOrInterrupt(state, milliseconds);
        state.requests += TakeCancelRequest(state.ownEvent) ? 1 : 0;
        finished = ReapEndedWorkers(state);
    }
    state.seenInterrupts = Interrupts();
    return finished;
}

void BatchWorkers::CancelAll()
{
    for (const auto& worker : m_state->running)
    {
        SetWorkerCancelEvent(worker.second.pid);
    }
}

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
    const auto worker = m_state->running.find(id);
    return worker == m_state->running.end() ? 0 : worker->second.pid;
}

int BatchWorkers::Interrupts() const
{
    return SignalInterrupts() + m_state->requests;
}
