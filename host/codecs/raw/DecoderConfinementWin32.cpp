/*
 * Limits what a helper process can do on Windows in two independent ways: a token decides what it
 * may access, and a job object caps its memory, child processes and desktop use. The token has to
 * exist before the process is created, while the job takes in a process that already exists but is
 * still suspended, so none of its code runs outside the limits. Each failure ends in one throwing
 * function that reports the thread's last error code.
 */
#include "DecoderConfinementWin32.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <sddl.h>

namespace
{
// What the decoder may commit besides its own budget: the program, its
// libraries and threads.
constexpr std::uint64_t kHelperBaseBytes = std::uint64_t{96} << 20;
// libraw's working image per pixel: four 16-bit channels, plus the 8-bit
// output.
constexpr std::uint64_t kHelperBytesPerPixel = 8 + 3;

// The helper is never started unconfined.
[[noreturn]] void CannotConfine(const std::string& what)
{
    throw ImageError("cannot confine the decoder (" + what + ": error " +
                     std::to_string(::GetLastError()) + ")");
}
} // namespace

Handle RestrictedToken()
{
    HANDLE own = nullptr;
    if (!::OpenProcessToken(
            ::GetCurrentProcess(),
            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own))
    {
        CannotConfine("OpenProcessToken");
    }
    Handle ownToken(own);
    HANDLE restricted = nullptr;
    // No SIDs are disabled or restricted here, so the token keeps the user's identity and groups;
    // the low integrity label set below is what bars writes to the user's ordinary,
    // medium-integrity objects.
    if (!::CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                                 &restricted))
    {
        CannotConfine("CreateRestrictedToken");
    }
    Handle token(restricted);
    PSID low = nullptr;
    if (!::ConvertStringSidToSidW(L"S-1-16-4096", &low))
    {
        CannotConfine("the low integrity level's SID");
    }
    TOKEN_MANDATORY_LABEL label = {};
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    label.Label.Sid = low;
    const BOOL labeled = ::SetTokenInformation(restricted, TokenIntegrityLevel, &label,
                                               sizeof label + ::GetLengthSid(low));
    ::LocalFree(low);
    if (!labeled)
    {
        CannotConfine("the low integrity level");
    }
    return token;
}

Handle ConfiningJob(const ImageLimits& limits)
{
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
    {
        CannotConfine("CreateJobObject");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended = {};
    // Kill-on-close ties the helper's life to the job handle: the caller must hold the returned
    // Handle until the helper is done.
    extended.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
        JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    extended.BasicLimitInformation.ActiveProcessLimit = 1;
    // With maxDecoderBytes of 256 MiB and maxPixels of 100,000,000 this is 100,663,296 +
    // 268,435,456 + 1,100,000,000 = 1,469,098,752 bytes.
    const std::uint64_t memory = kHelperBaseBytes + std::uint64_t{limits.maxDecoderBytes} +
                                 limits.maxPixels * kHelperBytesPerPixel;
    // The cap keeps the cast from truncating where SIZE_T has 32 bits: a larger sum becomes
    // 2,147,483,647.
    extended.ProcessMemoryLimit =
        static_cast<SIZE_T>(std::min<std::uint64_t>(memory, SIZE_MAX / 2));
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &extended,
                                   sizeof extended))
    {
        CannotConfine("the job's limits");
    }
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui = {};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS |
                             JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (!::SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui))
    {
        CannotConfine("the job's desktop restrictions");
    }
    return job;
}

void PutIntoJob(HANDLE job, HANDLE process)
{
    if (!::AssignProcessToJobObject(job, process))
    {
        // TerminateProcess may overwrite the last error, so the assignment's own code is kept and
        // put back for the message.
        const DWORD error = ::GetLastError();
        ::TerminateProcess(process, 1);
        ::SetLastError(error);
        CannotConfine("AssignProcessToJobObject");
    }
}
