// Batch workers on Windows: CreateProcess with a hidden console of their
// own (CREATE_NO_WINDOW), so that Ctrl-C reaches only the batch, which
// cancels them through their cancel events. Each worker writes its standard
// output and error to a temporary file deleted when closed, read once it
// has ended (or, for a serving worker, once it has replied, and emptied
// before its next photo). A serving worker's runs and replies go through
// two anonymous pipes, which no wait can watch: after each reply it sets an
// event of its own that wakes the batch, as the console control handler's
// event does.
#include "BatchWorkers.h"

#include "BatchCancelEvents.h"
#include "BatchChannel.h"
#include "BatchLeftovers.h"
#include "BatchWorkersState.h"

#include <atomic>
#include <string>
#include <vector>

namespace
{
constexpr LONGLONG kOutputTail = 64 * 1024;
constexpr int kInterruptedStatus = 130;

std::atomic<int> g_interrupts{0};
HANDLE g_wakeUp = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
    {
        return FALSE;
    }
    g_interrupts.fetch_add(1);
    SetEvent(g_wakeUp);
    return TRUE;
}

// One argument as the C runtime's command-line parser reads it back.
void AppendArgument(std::string& line, const std::string& arg)
{
    if (!line.empty())
    {
        line += ' ';
    }
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
    {
        line += arg;
        return;
    }
    line += '"';
    for (std::size_t i = 0;; ++i)
    {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\')
        {
            ++i;
            ++backslashes;
        }
        if (i == arg.size())
        {
            line.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"')
        {
            line.append(backslashes * 2 + 1, '\\');
        }
        else
        {
            line.append(backslashes, '\\');
        }
        line += arg[i];
    }
    line += '"';
}

std::string Reason(DWORD error)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
    {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
}

// A temporary file for a worker's output, deleted when its last handle is
// closed, so that even a killed batch leaves none.
HANDLE OutputFile(std::string& error)
{
    char folder[MAX_PATH + 1] = {};
    char name[MAX_PATH + 1] = {};
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "vud", 0, name) == 0)
    {
        error = "cannot create a temporary file: " + Reason(GetLastError());
        return nullptr;
    }
    HANDLE file = CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        error =
            std::string("cannot create a temporary file ") + name + ": " + Reason(GetLastError());
        DeleteFileA(name);
        return nullptr;
    }
    return file;
}

std::string ReadTail(HANDLE file)
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size))
    {
        return std::string();
    }
    LARGE_INTEGER start = {};
    start.QuadPart = size.QuadPart > kOutputTail ? size.QuadPart - kOutputTail : 0;
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(size.QuadPart - start.QuadPart), '\0');
    DWORD got = 0;
    if (!ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &got, nullptr))
    {
        got = 0;
    }
    text.resize(got);
    return text;
}

void Inheritable(HANDLE handle, bool inherit)
{
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, inherit ? HANDLE_FLAG_INHERIT : 0);
}
} // namespace

BatchWorkers::BatchWorkers() : m_state(new State)
{
    if (g_wakeUp == nullptr)
    {
        g_wakeUp = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    m_state->ownEvent = CreateBatchCancelEvent();
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    m_state->input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
}

BatchWorkers::~BatchWorkers()
{
    KillAll();
    if (m_state->ownEvent != nullptr)
    {
        CloseHandle(m_state->ownEvent);
    }
    if (m_state->input != INVALID_HANDLE_VALUE && m_state->input != nullptr)
    {
        CloseHandle(m_state->input);
    }
}

namespace
{
std::string HandleNumber(HANDLE handle)
{
    return std::to_string(reinterpret_cast<ChannelEnd>(handle));
}

void CloseWorker(const BatchWorkers::State::Worker& worker)
{
    for (HANDLE handle : {worker.process, worker.output, worker.runs, worker.replies, worker.ready})
    {
        if (handle != nullptr)
        {
            CloseHandle(handle);
        }
    }
}

// Starts a worker whose standard output and error go to a fresh temporary
// file, and which inherits the handles given besides.
int StartWorker(BatchWorkers::State& state, const std::string& program,
                const std::vector<std::string>& argv, const std::vector<HANDLE>& inherited,
                std::string& error)
{
    HANDLE output = OutputFile(error);
    if (output == nullptr)
    {
        return -1;
    }
    std::string line;
    for (const std::string& arg : argv)
    {
        AppendArgument(line, arg);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = state.input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    // Workers start one at a time on this thread, so only this worker's
    // handles are inheritable while it starts.
    std::vector<HANDLE> handles = inherited;
    handles.push_back(output);
    for (HANDLE handle : handles)
    {
        Inheritable(handle, true);
    }
    const BOOL started = CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD failure = GetLastError();
    for (HANDLE handle : handles)
    {
        Inheritable(handle, false);
    }
    if (!started)
    {
        CloseHandle(output);
        error = "cannot start '" + program + "': " + Reason(failure);
        return -1;
    }
    CloseHandle(process.hThread);
    const int id = state.nextId++;
    BatchWorkers::State::Worker& worker = state.running[id];
    worker.pid = static_cast<long>(process.dwProcessId);
    worker.process = process.hProcess;
    worker.output = output;
    return id;
}
} // namespace

int BatchWorkers::Start(const std::string& program, const std::vector<std::string>& argv,
                        const std::string& writes, std::string& error)
{
    const int id = StartWorker(*m_state, program, argv, {}, error);
    if (id >= 0)
    {
        m_state->running[id].writes = writes;
    }
    return id;
}

int BatchWorkers::StartServing(const std::string& program, const std::vector<std::string>& argv,
                               std::string& error)
{
    HANDLE runsRead = nullptr;
    HANDLE runsWrite = nullptr;
    HANDLE repliesRead = nullptr;
    HANDLE repliesWrite = nullptr;
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const bool made = ready != nullptr && CreatePipe(&runsRead, &runsWrite, nullptr, 0) &&
                      CreatePipe(&repliesRead, &repliesWrite, nullptr, 0);
    int id = -1;
    if (!made)
    {
        error = "cannot make a worker's pipes: " + Reason(GetLastError());
    }
    else
    {
        std::vector<std::string> args = argv;
        args.insert(args.begin() + 1, {"--batch-worker", HandleNumber(runsRead),
                                       HandleNumber(repliesWrite), HandleNumber(ready)});
        id = StartWorker(*m_state, program, args, {runsRead, repliesWrite, ready}, error);
    }
    // The worker's own ends are its alone now.
    for (HANDLE handle : {runsRead, repliesWrite})
    {
        if (handle != nullptr)
        {
            CloseHandle(handle);
        }
    }
    if (id < 0)
    {
        for (HANDLE handle : {runsWrite, repliesRead, ready})
        {
            if (handle != nullptr)
            {
                CloseHandle(handle);
            }
        }
        return -1;
    }
    State::Worker& worker = m_state->running[id];
    worker.runs = runsWrite;
    worker.replies = repliesRead;
    worker.ready = ready;
    worker.serving = true;
    return id;
}

bool SendRun(BatchWorkers::State::Worker& worker, const std::string& bytes)
{
    return worker.runs != nullptr && WriteChannel(reinterpret_cast<ChannelEnd>(worker.runs), bytes);
}

bool TakeReply(BatchWorkers::State::Worker& worker, int& status, bool& spent)
{
    DWORD available = 0;
    return worker.replies != nullptr &&
           PeekNamedPipe(worker.replies, nullptr, 0, nullptr, &available, nullptr) &&
           available >= kReplyBytes &&
           ReadReply(reinterpret_cast<ChannelEnd>(worker.replies), status, spent);
}

void ClearOutput(BatchWorkers::State::Worker& worker)
{
    // The worker's handles share this one's file pointer: both go back to 0.
    LARGE_INTEGER start = {};
    if (SetFilePointerEx(worker.output, start, nullptr, FILE_BEGIN))
    {
        SetEndOfFile(worker.output);
    }
}

std::string OutputTail(const BatchWorkers::State::Worker& worker)
{
    return ReadTail(worker.output);
}

void BatchWorkers::Retire(int id)
{
    const auto worker = m_state->running.find(id);
    if (worker != m_state->running.end() && worker->second.runs != nullptr)
    {
        CloseHandle(worker->second.runs);
        worker->second.runs = nullptr;
    }
}

std::vector<FinishedWorker> ReapEndedWorkers(BatchWorkers::State& state)
{
    std::vector<FinishedWorker> finished;
    for (auto it = state.running.begin(); it != state.running.end();)
    {
        if (WaitForSingleObject(it->second.process, 0) != WAIT_OBJECT_0)
        {
            ++it;
            continue;
        }
        DWORD code = 1;
        GetExitCodeProcess(it->second.process, &code);
        // A worker ended from outside (TerminateProcess, as a task manager
        // does) or by a failure may leave the temporary file of its save;
        // its process id, not reused while its handle is open, names it.
        if (code != 0)
        {
            RemoveFiles(TemporaryFilesOf(it->second.pid, it->second.writes));
        }
        TakeLastReply(it->first, it->second, finished);
        finished.push_back(EndedWorker(it->first, it->second, static_cast<int>(code)));
        CloseWorker(it->second);
        it = state.running.erase(it);
    }
    return finished;
}

void AwaitWorkerOrInterrupt(BatchWorkers::State& state, int milliseconds)
{
    std::vector<HANDLE> handles{g_wakeUp};
    if (state.ownEvent != nullptr)
    {
        handles.push_back(state.ownEvent);
    }
    for (const auto& worker : state.running)
    {
        if (handles.size() + 2 > MAXIMUM_WAIT_OBJECTS)
        {
            break; // the others are looked at when this wait ends
        }
        handles.push_back(worker.second.process);
        if (worker.second.busy)
        {
            handles.push_back(worker.second.ready);
        }
    }
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                           static_cast<DWORD>(milliseconds));
}

int SignalInterrupts()
{
    return g_interrupts.load();
}

void BatchWorkers::KillAll()
{
    for (const auto& worker : m_state->running)
    {
        TerminateProcess(worker.second.process, kInterruptedStatus);
    }
    for (const auto& worker : m_state->running)
    {
        WaitForSingleObject(worker.second.process, INFINITE);
        CloseWorker(worker.second);
        RemoveLeftCancelEvent(worker.second.pid);
        // Its handles are closed now; files still open belong to others and
        // cannot be deleted. A serving worker between photos writes none.
        if (!worker.second.writes.empty())
        {
            RemoveFiles(TemporaryFilesBeside(worker.second.writes));
        }
    }
    m_state->running.clear();
}

int BatchWorkers::InterruptedStatus() const
{
    return kInterruptedStatus;
}
