// Decoding apart on Windows, both sides: the host starts the helper
// program with CreateProcessAsUser and talks to it through two anonymous
// pipes, whose handles the helper's arguments name after the limits and
// the host's process id:
//   the input pipe   the file's size (8 bytes) and its bytes
//   the output pipe  one Report; after an image's, its packed RGB pixels
// Standard input and output are NUL (what a debugger or the C runtime may
// print there never mixes with the report); standard error is the host's.
// The helper inherits no other handle, runs
// under a restricted token (no privileges, low integrity level, so it can
// write nowhere the user's programs can) and in a job object of its own
// (no child processes, no access to the desktop, a memory limit from the
// host's budget, ended when the host's handle to it closes: with the host).
#include "CodeLocation.h"
#include "DecodeApart.h"
#include "DecodeApartReport.h"
#include "DecoderConfinementWin32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

namespace
{
[[noreturn]] void SystemError(const std::string& what)
{
    throw ImageError("cannot run the decoder apart: " + what + " failed (error " +
                     std::to_string(::GetLastError()) + ")");
}

std::wstring Wide(const std::string& text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 1)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(length, 1)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

bool WriteAll(HANDLE handle, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (!::WriteFile(handle, bytes, part, &written, nullptr) || written == 0)
        {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// Reads size bytes; fewer only at the end of the stream.
std::size_t ReadAll(HANDLE handle, void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size)
    {
        DWORD got = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
        if (!::ReadFile(handle, bytes + done, part, &got, nullptr) || got == 0)
        {
            break;
        }
        done += got;
    }
    return done;
}

std::string HowItEnded(DWORD code)
{
    char text[48];
    if (code >= 0xC0000000u)
    {
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    }
    else
    {
        std::snprintf(text, sizeof text, "exit status %lu", static_cast<unsigned long>(code));
    }
    return text;
}

Handle InheritableNul()
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr));
    if (nul.get() == INVALID_HANDLE_VALUE)
    {
        SystemError("opening NUL");
    }
    return nul;
}

// An inheritable copy of the host's standard error, or of NUL without one.
Handle InheritableError()
{
    HANDLE copy = nullptr;
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), error, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
    {
        return Handle(copy);
    }
    return InheritableNul();
}

struct Helper
{
    Handle process;
    Handle job;
    Handle input;  // the host's end of the helper's standard input
    Handle output; // the host's end of the helper's standard output
};

// Starts the helper suspended, puts it into its job and lets it run; it
// inherits its two pipe ends and standard error only.
Helper StartHelper(const std::string& program, const ImageLimits& limits)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 1 << 20))
    {
        SystemError("CreatePipe");
    }
    Helper helper;
    helper.input.reset(inWrite);
    Handle childInput(inRead);
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 1 << 20))
    {
        SystemError("CreatePipe");
    }
    helper.output.reset(outRead);
    Handle childOutput(outWrite);
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    const Handle nul = InheritableNul();
    const Handle childError = InheritableError();

    HANDLE inherited[] = {childInput.get(), childOutput.get(), nul.get(), childError.get()};
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize))
    {
        SystemError("InitializeProcThreadAttributeList");
    }
    struct ListDeleter
    {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListDeleter() { ::DeleteProcThreadAttributeList(list); }
    } listDeleter{list};
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr))
    {
        SystemError("the helper's handle list");
    }
    STARTUPINFOEXW start = {};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = nul.get();
    start.StartupInfo.hStdOutput = nul.get();
    start.StartupInfo.hStdError = childError.get();
    start.lpAttributeList = list;

    const std::wstring path = Wide(program);
    std::wstring command = L"\"" + path + L"\"";
    std::vector<std::string> arguments = HelperArguments(limits, ::GetCurrentProcessId());
    for (HANDLE pipe : {childInput.get(), childOutput.get()})
    {
        arguments.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(pipe)));
    }
    for (const std::string& argument : arguments)
    {
        command += L" " + Wide(argument);
    }
    helper.job = ConfiningJob(limits);
    const Handle token = RestrictedToken();
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessAsUserW(token.get(), path.c_str(), &command[0], nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                                    CREATE_UNICODE_ENVIRONMENT,
                                nullptr, nullptr, &start.StartupInfo, &started))
    {
        SystemError("starting " + program);
    }
    helper.process.reset(started.hProcess);
    const Handle thread(started.hThread);
    PutIntoJob(helper.job.get(), started.hProcess);
    ::ResumeThread(started.hThread);
    return helper;
}

} // namespace

BitmapPtr DecodeApart(const std::string& program, const std::vector<unsigned char>& data,
                      const ImageLimits& limits, std::string* notice)
{
    Helper helper = StartHelper(program, limits);
    // A helper that ends early breaks the pipe; its report tells why.
    const std::uint64_t size = data.size();
    if (WriteAll(helper.input.get(), &size, sizeof size))
    {
        WriteAll(helper.input.get(), data.data(), data.size());
    }
    helper.input.reset();

    DecodeReport report = {};
    const std::size_t got = ReadAll(helper.output.get(), &report, sizeof report);
    std::vector<unsigned char> pixels;
    if (got == sizeof report && report.outcome == DecodeOutcome::Image)
    {
        CheckImageSize(report.width, report.height, limits);
        pixels.resize(std::size_t{report.width} * report.height * 3);
        if (ReadAll(helper.output.get(), pixels.data(), pixels.size()) != pixels.size())
        {
            pixels.clear();
        }
    }
    ::WaitForSingleObject(helper.process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(helper.process.get(), &code);
    if (got != sizeof report || (report.outcome == DecodeOutcome::Image && pixels.empty()))
    {
        throw ImageError("the decoder failed on damaged data (" + HowItEnded(code) + ")");
    }
    CheckReport(report, notice);
    return BitmapFromPackedRgb(report.width, report.height, pixels.data(), limits);
}

std::string HelperProgram(const char* name)
{
    // Beside the module that holds this code: the library, or the program
    // linked with the codecs.
    const std::wstring directory = Wide(CodeDirectory());
    const std::wstring helper = directory + Wide(name) + L".exe";
    if (::GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        throw ImageError(std::string("the decoder program ") + name +
                         ".exe is missing (looked beside " + Narrow(directory) + ")");
    }
    return Narrow(helper);
}

int DecodeApartMain(int argc, char** argv, PackedRgbDecoder decode)
{
    // No dialog and no debugger for a fault: the helper ends with the
    // fault's code, which the host reports.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(
        [](EXCEPTION_POINTERS* fault) -> LONG
        {
            ::TerminateProcess(::GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
            return EXCEPTION_EXECUTE_HANDLER;
        });
    ImageLimits limits = {};
    std::uint64_t host = 0;
    char* end = nullptr;
    if (argc != 8 || !ParseHelperArguments(5, argv + 1, limits, host))
    {
        return 2;
    }
    const auto input = reinterpret_cast<HANDLE>(std::strtoull(argv[6], &end, 10));
    const auto output = reinterpret_cast<HANDLE>(std::strtoull(argv[7], &end, 10));

    std::uint64_t size = 0;
    if (ReadAll(input, &size, sizeof size) != sizeof size || size > (std::uint64_t{1} << 40))
    {
        return 2;
    }
    std::vector<unsigned char> data(static_cast<std::size_t>(size));
    if (ReadAll(input, data.data(), data.size()) != data.size())
    {
        return 2;
    }
    ::CloseHandle(input);
    // The image goes out as soon as it is made, its report first; a
    // failure's report alone.
    bool sent = false;
    const DecodeReport result =
        RunDecoder(decode, data, limits,
                   [&](const DecodeReport& image, const unsigned char* rgb)
                   {
                       sent = WriteAll(output, &image, sizeof image) &&
                              WriteAll(output, rgb, std::size_t{image.width} * image.height * 3);
                       if (!sent)
                       {
                           ::ExitProcess(2);
                       }
                       return true;
                   });
    if (!sent && !WriteAll(output, &result, sizeof result))
    {
        return 2;
    }
    return 0;
}
