// Ctrl-C in a console, for the host's tests under wine:
//   console_ctrl run PROGRAM [ARGS...]  runs PROGRAM in a console of its own
//                                       (standard handles passed on) and
//                                       returns its exit code;
//   console_ctrl press                  presses Ctrl-C in this console;
//   console_ctrl canceled               waits until the host among this
//                                       program's ancestors has set its
//                                       cancel event;
//   console_ctrl ended                  waits until that host has ended.
// The shell between the host and this program may end at the Ctrl-C before
// the host's handler has run, so a script presses, then waits in a second
// command. Wine's shell now and then outlives a Ctrl-C, holding the output
// streams it got: tests/windows/run-in-console hands the program files
// instead. Exit codes: 0 done, 2 no console event, 3 no host among the
// ancestors, 4 the host did not react within 10 seconds; run: the
// program's, or 100 when it cannot start, 101 when it ran for 30 seconds.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
const DWORD kReactionMillis = 10000;
// A program that has not ended by then is ended, so a test fails instead of
// hanging.
const DWORD kRunMillis = 30000;

DWORD ParentOf(DWORD pid)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
    {
        return 0;
    }
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    {
        if (entry.th32ProcessID == pid)
        {
            parent = entry.th32ParentProcessID;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

// The nearest ancestor with a host's cancel event, and that event.
HANDLE FindHostEvent(DWORD& host)
{
    for (DWORD pid = ParentOf(GetCurrentProcessId()); pid != 0; pid = ParentOf(pid))
    {
        const std::string name = "Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(pid);
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
        if (event != nullptr)
        {
            host = pid;
            return event;
        }
    }
    return nullptr;
}

int Run(int argc, char** argv)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // A program started from outside wine has no console that control
    // events reach; a new one does.
    FreeConsole();
    if (!AllocConsole())
    {
        std::fprintf(stderr, "console_ctrl: AllocConsole failed: %lu\n", GetLastError());
        return 100;
    }
    std::string command;
    for (int i = 2; i < argc; ++i)
    {
        command += std::string("\"") + argv[i] + "\" ";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    for (HANDLE h : {in, out, err})
    {
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        std::fprintf(stderr, "console_ctrl: cannot start %s: %lu\n", argv[2], GetLastError());
        return 100;
    }
    // The events pressed in this console are for the program.
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (WaitForSingleObject(process.hProcess, kRunMillis) != WAIT_OBJECT_0)
    {
        std::fprintf(stderr, "console_ctrl: %s did not end; ended it\n", argv[2]);
        TerminateProcess(process.hProcess, 101);
        WaitForSingleObject(process.hProcess, kReactionMillis);
    }
    DWORD code = 100;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

int Press()
{
    SetConsoleCtrlHandler(nullptr, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
    {
        std::fprintf(stderr, "console_ctrl: GenerateConsoleCtrlEvent failed: %lu\n",
                     GetLastError());
        return 2;
    }
    return 0;
}

int Wait(bool ended)
{
    DWORD host = 0;
    HANDLE event = FindHostEvent(host);
    if (event == nullptr)
    {
        std::fprintf(stderr, "console_ctrl: no host among the ancestors\n");
        return 3;
    }
    HANDLE process = ended ? OpenProcess(SYNCHRONIZE, FALSE, host) : nullptr;
    const DWORD waited = WaitForSingleObject(ended ? process : event, kReactionMillis);
    CloseHandle(event);
    if (process != nullptr)
    {
        CloseHandle(process);
    }
    return waited == WAIT_OBJECT_0 ? 0 : 4;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
    {
        return Run(argc, argv);
    }
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "press")
    {
        return Press();
    }
    if (mode == "canceled" || mode == "ended")
    {
        return Wait(mode == "ended");
    }
    std::fprintf(stderr, "usage: console_ctrl run PROGRAM [ARGS...] | press | canceled | ended\n");
    return 1;
}
