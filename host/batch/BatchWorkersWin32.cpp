// Batch workers on Windows: CreateProcess with a hidden console of their
// own (CREATE_NO_WINDOW), so that Ctrl-C reaches only the batch, which
// cancels them through their cancel events. Each worker writes its standard
// output and error to a temporary file deleted when closed, read once it
// has ended. The console control handler wakes the batch through an event.
#include "BatchWorkers.h"

#include "BatchCancelEvents.h"
#include "BatchLeftovers.h"
#include "BatchWorkersState.h"

#include <atomic>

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

int BatchWorkers::Start(const std::string& program, const std::vector<std::string>& argv,
                        const std::string& writes, std::string& error)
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
    startup.hStdInput = m_state->input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    // Workers start one at a time on this thread, so only this worker's
    // output handle is inheritable while it starts.
    Inheritable(output, true);
    const BOOL started = CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD failure = GetLastError();
    Inheritable(output, false);
    if (!started)
    {
        CloseHandle(output);
        error = "cannot start '" + program + "': " + Reason(failure);
        return -1;
    }
    CloseHandle(process.hThread);
    const int id = m_state->nextId++;
    m_state->running[id] = {static_cast<long>(process.dwProcessId), writes, process.hProcess,
                            output};
    return id;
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
        finished.push_back({it->first, static_cast<int>(code), ReadTail(it->second.output)});
        CloseHandle(it->second.process);
        CloseHandle(it->second.output);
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
        if (handles.size() == MAXIMUM_WAIT_OBJECTS)
        {
            break; // the others are looked at when this wait ends
        }
        handles.push_back(worker.second.process);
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
        CloseHandle(worker.second.process);
        CloseHandle(worker.second.output);
        RemoveLeftCancelEvent(worker.second.pid);
        // Its handles are closed now; files still open belong to others and
        // cannot be deleted.
        RemoveFiles(TemporaryFilesBeside(worker.second.writes));
    }
    m_state->running.clear();
}

int BatchWorkers::InterruptedStatus() const
{
    return kInterruptedStatus;
}
