// A file written under a temporary name beside its target and renamed onto
// it only once complete, so a failure leaves neither a partial target nor
// the temporary behind.
#pragma once

#include <cstdio>
#include <string>

class AtomicFile
{
public:
    // Creates the temporary file; throws ImageError when it cannot.
    explicit AtomicFile(const std::string& target);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFile();

    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* File() const { return m_file; }

    // Flushes, closes and renames onto the target; throws ImageError.
    void Commit();

private:
    std::string m_target;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
};
