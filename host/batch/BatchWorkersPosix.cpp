// Batch workers off Windows: posix_spawn into a process group of their own,
// so that the terminal's Ctrl-C reaches only the batch, which cancels them
// through their cancel events. Each worker writes its standard output and
// error to an unlinked temporary file, read once it has ended (or, for a
// serving worker, once it has replied, and emptied before its next photo).
// A serving worker's runs and replies go through a socket pair, whose
// writes raise no SIGPIPE in the batch. Signals and replies wake the batch.
#include "BatchWorkers.h"

#include "BatchCancelEvents.h"
#include "BatchChannel.h"
#include "BatchLeftovers.h"
#include "BatchWorkersState.h"
#include "SpawnProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// The end of a worker's output that is kept: enough for its error message.
constexpr off_t kOutputTail = 64 * 1024;
// How long a worker told to end has to do so before it is killed.
constexpr std::chrono::seconds kTerminateGrace{2};

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_firstSignal = 0;
int g_wakeUp[2] = {-1, -1};

void WakeUp()
{
    const int saved = errno;
    const char byte = 1;
    const ssize_t written = ::write(g_wakeUp[1], &byte, 1);
    (void)written;
    errno = saved;
}

void OnInterrupt(int signal)
{
    if (g_interrupts == 0)
    {
        g_firstSignal = signal;
    }
    // SIGTERM and SIGHUP end the batch at once, as a second Ctrl-C does.
    g_interrupts = signal == SIGINT || g_interrupts >= 2 ? g_interrupts + 1 : 2;
    WakeUp();
}

void OnChildEnded(int)
{
    WakeUp();
}

void Handle(int signal, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal, &action, nullptr);
}

// An unlinked temporary file for a worker's output, closed on exec.
int OutputFile(std::string& error)
{
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/vudavarezur-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
    {
        error = "cannot create a temporary file in " + name.substr(0, name.rfind('/')) + ": " +
                std::strerror(errno);
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

std::string ReadTail(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
    {
        return std::string();
    }
    const off_t start = info.st_size > kOutputTail ? info.st_size - kOutputTail : 0;
    std::string text(static_cast<std::size_t>(info.st_size - start), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), start);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

void CloseWorker(const BatchWorkers::State::Worker& worker)
{
    ::close(worker.output);
    if (worker.channel >= 0)
    {
        ::close(worker.channel);
    }
}

int ExitStatus(int wait)
{
    if (WIFEXITED(wait))
    {
        return WEXITSTATUS(wait);
    }
    return WIFSIGNALED(wait) ? 128 + WTERMSIG(wait) : 1;
}
} // namespace

BatchWorkers::BatchWorkers() : m_state(new State)
{
    if (g_wakeUp[0] < 0 && ::pipe2(g_wakeUp, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        g_wakeUp[0] = g_wakeUp[1] = -1;
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        Handle(signal, &OnInterrupt, 0);
    }
    Handle(SIGCHLD, &OnChildEnded, SA_NOCLDSTOP);
    m_state->ownEvent = CreateBatchCancelEvent();
}

BatchWorkers::~BatchWorkers()
{
    KillAll();
    if (m_state->ownEvent != nullptr)
    {
        CloseHandle(m_state->ownEvent);
    }
}

namespace
{
// The serving worker's end of its socket, as the worker sees it.
constexpr int kWorkerChannel = 3;

// Starts a worker whose standard output and error go to a fresh temporary
// file, and whose channel, when not -1, is its descriptor 3.
int StartWorker(BatchWorkers::State& state, const std::string& program,
                const std::vector<std::string>& argv, int channel, std::string& error)
{
    const int output = OutputFile(error);
    if (output < 0)
    {
        return -1;
    }
    SpawnSetup setup;
    setup.descriptors = {{output, STDOUT_FILENO}, {output, STDERR_FILENO}};
    if (channel >= 0)
    {
        setup.descriptors.push_back({channel, kWorkerChannel});
    }
    setup.ownProcessGroup = true;
    int failure = 0;
    const pid_t pid = SpawnProgram(program, argv, setup, failure);
    if (failure != 0)
    {
        ::close(output);
        error = "cannot start '" + program + "': " + std::strerror(failure);
        return -1;
    }
    const int id = state.nextId++;
    BatchWorkers::State::Worker& worker = state.running[id];
    worker.pid = static_cast<long>(pid);
    worker.output = output;
    return id;
}
} // namespace

int BatchWorkers::Start(const std::string& program, const std::vector<std::string>& argv,
                        const std::string& writes, std::string& error)
{
    const int id = StartWorker(*m_state, program, argv, -1, error);
    if (id >= 0)
    {
        m_state->running[id].writes = writes;
    }
    return id;
}

int BatchWorkers::StartServing(const std::string& program, const std::vector<std::string>& argv,
                               std::string& error)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        error = std::string("cannot make a worker's socket: ") + std::strerror(errno);
        return -1;
    }
    // Above the numbers the worker's own descriptors take, so that none is
    // overwritten before it is copied.
    const int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kWorkerChannel + 1);
    ::close(ends[1]);
    std::vector<std::string> args = argv;
    args.insert(args.begin() + 1,
                {"--batch-worker", std::to_string(kWorkerChannel), std::to_string(kWorkerChannel)});
    const int id = theirs < 0 ? -1 : StartWorker(*m_state, program, args, theirs, error);
    if (theirs >= 0)
    {
        ::close(theirs);
    }
    if (id < 0)
    {
        error = error.empty()
                    ? std::string("cannot make a worker's socket: ") + std::strerror(errno)
                    : error;
        ::close(ends[0]);
        return -1;
    }
    m_state->running[id].channel = ends[0];
    m_state->running[id].serving = true;
    return id;
}

bool SendRun(BatchWorkers::State::Worker& worker, const std::string& bytes)
{
    return worker.channel >= 0 && WriteChannel(worker.channel, bytes);
}

bool TakeReply(BatchWorkers::State::Worker& worker, int& status, bool& spent)
{
    pollfd reply = {worker.channel, POLLIN, 0};
    return worker.channel >= 0 && ::poll(&reply, 1, 0) == 1 && (reply.revents & POLLIN) != 0 &&
           ReadReply(worker.channel, status, spent);
}

void ClearOutput(BatchWorkers::State::Worker& worker)
{
    // The worker's descriptors share this one's offset: both go back to 0.
    if (::ftruncate(worker.output, 0) == 0)
    {
        ::lseek(worker.output, 0, SEEK_SET);
    }
}

std::string OutputTail(const BatchWorkers::State::Worker& worker)
{
    return ReadTail(worker.output);
}

void BatchWorkers::Retire(int id)
{
    const auto worker = m_state->running.find(id);
    if (worker != m_state->running.end() && worker->second.channel >= 0)
    {
        ::shutdown(worker->second.channel, SHUT_WR);
    }
}

namespace
{
// Whether the worker has ended, leaving it unreaped: its process id cannot
// be taken by another process until waitpid.
bool HasEnded(pid_t pid, bool block, bool& clean)
{
    siginfo_t info = {};
    int result = 0;
    do
    {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                          WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (result != 0 && errno == EINTR);
    clean = info.si_code == CLD_EXITED && info.si_status == 0;
    return result == 0 && info.si_pid == pid;
}

// Removes the temporary files beside its output that a worker which ended
// by a signal or with a failure (and may not have cleaned up: SIGKILL runs
// no handler) left behind. Only files with its own process id in their
// names go: other workers may be writing beside the same output.
void RemoveWhatWorkerLeft(const BatchWorkers::State::Worker& worker, bool clean)
{
    if (!clean)
    {
        RemoveFiles(TemporaryFilesOf(worker.pid, worker.writes));
    }
}
} // namespace

std::vector<FinishedWorker> ReapEndedWorkers(BatchWorkers::State& state)
{
    std::vector<FinishedWorker> finished;
    for (auto it = state.running.begin(); it != state.running.end();)
    {
        int wait = 0;
        const pid_t pid = static_cast<pid_t>(it->second.pid);
        bool clean = false;
        if (!HasEnded(pid, false, clean))
        {
            ++it;
            continue;
        }
        RemoveWhatWorkerLeft(it->second, clean);
        while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR)
        {
        }
        if (!clean)
        {
            // Its event's name, which only a reaped creator gives up.
            RemoveLeftCancelEvent(it->second.pid);
        }
        TakeLastReply(it->first, it->second, finished);
        finished.push_back(EndedWorker(it->first, it->second, ExitStatus(wait)));
        CloseWorker(it->second);
        it = state.running.erase(it);
    }
    return finished;
}

void AwaitWorkerOrInterrupt(BatchWorkers::State& state, int milliseconds)
{
    std::vector<pollfd> wakes;
    if (g_wakeUp[0] >= 0)
    {
        wakes.push_back({g_wakeUp[0], POLLIN, 0});
    }
    for (const auto& worker : state.running)
    {
        if (worker.second.busy)
        {
            wakes.push_back({worker.second.channel, POLLIN, 0});
        }
    }
    ::poll(wakes.data(), wakes.size(), milliseconds);
    char bytes[64];
    while (g_wakeUp[0] >= 0 && ::read(g_wakeUp[0], bytes, sizeof bytes) > 0)
    {
    }
}

int SignalInterrupts()
{
    return g_interrupts;
}

void BatchWorkers::KillAll()
{
    // SIGTERM lets a worker remove its temporary file and events itself;
    // one still there after the grace time is killed, and the temporary
    // files it had open are removed for it.
    std::vector<std::string> temporaries;
    for (const auto& worker : m_state->running)
    {
        const auto open = OpenTemporaryFiles(worker.second.pid);
        temporaries.insert(temporaries.end(), open.begin(), open.end());
        ::kill(static_cast<pid_t>(worker.second.pid), SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + kTerminateGrace;
    for (const auto& worker : m_state->running)
    {
        const pid_t pid = static_cast<pid_t>(worker.second.pid);
        bool clean = false;
        while (!HasEnded(pid, false, clean))
        {
            if (std::chrono::steady_clock::now() >= deadline)
            {
                const auto open = OpenTemporaryFiles(worker.second.pid);
                temporaries.insert(temporaries.end(), open.begin(), open.end());
                ::kill(pid, SIGKILL);
                HasEnded(pid, true, clean);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        RemoveWhatWorkerLeft(worker.second, clean);
        int wait = 0;
        while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR)
        {
        }
        CloseWorker(worker.second);
        RemoveLeftCancelEvent(worker.second.pid);
    }
    m_state->running.clear();
    RemoveFiles(temporaries);
}

int BatchWorkers::InterruptedStatus() const
{
    return 128 + (g_firstSignal != 0 ? g_firstSignal : SIGINT);
}
