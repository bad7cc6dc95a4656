// A file written under a temporary name beside its target and renamed onto
// it only once complete, so a failure leaves neither a partial target nor
// the temporary behind. The temporary is named ".vudavarezur-PID-XXXXXX" in
// the target's directory, PID being the writer's process id, so that what
// a writer killed outright (SIGKILL, as the OOM killer sends) leaves can be
// told from the files of other writers and removed. Off Windows a target that is a symbolic link is
// followed to the file it names, which is replaced; the new file takes the
// old one's mode and, where the process may, its owner and group.
#pragma once

#include "VudavExport.h"

#include <cstddef>
#include <cstdio>
#include <string>

// The temporary's name in the target's directory: this prefix, the
// writer's process id in decimal, '-', then the six characters mkstemp puts
// in place of "XXXXXX".
inline constexpr char kAtomicTemporaryPrefix[] = ".vudavarezur-";
inline constexpr std::size_t kAtomicTemporaryUnique = 6;

class AtomicFile
{
public:
    // Creates the temporary file; throws ImageError when it cannot, or when
    // the target exists and is not a regular file.
    explicit AtomicFile(const std::string& target);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFile();

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* File() const { return m_file; }

    // Flushes, closes and renames onto the target, then flushes the
    // directory; throws ImageError.
    void Commit();

private:
    std::string m_target;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
};

// Removes the temporary file of the AtomicFile in use, if any. Safe in a
// signal handler, for a program that ends from one.
VUDAV_IMAGEFILES_API void RemovePendingTemporary();
