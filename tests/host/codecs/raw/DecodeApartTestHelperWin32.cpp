// A helper program for DecodeApartWin32Test: it runs under the same main
// as vudav-develop-raw, and its "decoder" does what the file's bytes name:
//   image, large, nothing, throw, bad_alloc, huge, exit3, kill, abort,
//   wild, hog (commits 1 GiB), confined HANDLE (reports what the
//   confinement must hold, one pixel's red byte each)
#include "DecodeApart.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

namespace
{
// The integrity level of the helper's own token: its label's last RID.
DWORD IntegrityLevel()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    {
        return 0;
    }
    unsigned char buffer[256] = {};
    DWORD size = 0;
    DWORD level = 0;
    if (::GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size))
    {
        const auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer);
        level = *::GetSidSubAuthority(label->Label.Sid,
                                      *::GetSidSubAuthorityCount(label->Label.Sid) - 1u);
    }
    ::CloseHandle(token);
    return level;
}

// Whether the token holds any privilege but SeChangeNotifyPrivilege, which
// every token keeps.
bool HasPrivileges()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    {
        return true;
    }
    std::vector<unsigned char> buffer(4096);
    DWORD size = 0;
    bool more = true;
    if (::GetTokenInformation(token, TokenPrivileges, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &size))
    {
        const auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
        LUID notify = {};
        ::LookupPrivilegeValueW(nullptr, L"SeChangeNotifyPrivilege", &notify);
        more = false;
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
        {
            const LUID& luid = privileges->Privileges[i].Luid;
            more = more || luid.LowPart != notify.LowPart || luid.HighPart != notify.HighPart;
        }
    }
    ::CloseHandle(token);
    return more;
}

bool StartsAProcess()
{
    wchar_t command[] = L"cmd.exe /c exit 0";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &start, &started))
    {
        return false;
    }
    ::TerminateProcess(started.hProcess, 0);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

void Misbehave(const std::vector<unsigned char>& data, const ImageLimits&,
               const PackedRgbSink& sink)
{
    std::istringstream words(std::string(data.begin(), data.end()));
    std::string what;
    words >> what;
    if (what == "image")
    {
        const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        sink(3, 2, rgb);
    }
    else if (what == "large")
    {
        const std::uint32_t width = 1501, height = 1001;
        std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
        {
            rgb[i] = static_cast<unsigned char>(i * 7 + i / 4099);
        }
        sink(width, height, rgb.data());
    }
    else if (what == "throw")
    {
        throw ImageError("damaged camera RAW data");
    }
    else if (what == "bad_alloc")
    {
        throw std::bad_alloc();
    }
    else if (what == "huge")
    {
        static const unsigned char pixel[3] = {};
        sink(2000, 2000, pixel);
    }
    else if (what == "exit3")
    {
        ::ExitProcess(3);
    }
    else if (what == "kill")
    {
        ::TerminateProcess(::GetCurrentProcess(), 9);
    }
    else if (what == "abort")
    {
        std::abort();
    }
    else if (what == "wild")
    {
        volatile std::uintptr_t address = 16;
        *reinterpret_cast<volatile unsigned char*>(address) = 1;
    }
    else if (what == "hog")
    {
        // More than the job lets the helper commit.
        std::vector<unsigned char> big(std::size_t{1} << 30, 1);
        const unsigned char rgb[3] = {big.back(), 0, 0};
        sink(1, 1, rgb);
    }
    else if (what == "confined")
    {
        // A handle of the host's, made inheritable: not the helper's.
        unsigned long long value = 0;
        words >> value;
        const HANDLE hosts = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
        DWORD written = 0;
        BOOL inJob = FALSE;
        ::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob);
        std::vector<unsigned char> done(3 * 5, 0);
        done[0] = StartsAProcess();
        done[3] = ::WriteFile(hosts, "lost", 4, &written, nullptr) != 0;
        done[6] = HasPrivileges();
        done[9] = IntegrityLevel() == SECURITY_MANDATORY_LOW_RID;
        done[12] = inJob != FALSE;
        sink(5, 1, done.data());
    }
}
} // namespace

int main(int argc, char** argv)
{
    return DecodeApartMain(argc, argv, &Misbehave);
}
