// The test helper's commands of its own on Windows:
//   kill, hog (commits 1 GiB), confined HANDLE (reports what the
//   confinement must hold, one pixel's red byte each)
#include "DecodeApartTestHelper.h"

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

} // namespace

void PrepareHelper() {}

bool MisbehaveHere(const std::string& what, std::istringstream& words, const PackedRgbSink& sink)
{
    if (what == "kill")
    {
        ::TerminateProcess(::GetCurrentProcess(), 9);
    }
    else if (what == "hog")
    {
        // More than the job lets the helper commit.
        std::vector<unsigned char> big(std::size_t{1} << 30, 1);
        const unsigned char rgb[3] = {big.back(), 0, 0};
        sink(1, 1, rgb, "");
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
        sink(5, 1, done.data(), "");
    }
    else
    {
        return false;
    }
    return true;
}
