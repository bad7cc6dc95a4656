// The report's own files: written under a temporary name beside their
// target and renamed onto it, so that a page or thumbnail is whole or
// absent. Not synced to disk: they can be made again, the photos cannot.
#pragma once

#include <cstdio>
#include <string>

class ReportFile
{
public:
    // Opens the temporary file; File() is null when it could not.
    explicit ReportFile(const std::string& target);
    // Removes the temporary file unless Commit succeeded.
    ~ReportFile();

    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    std::FILE* File() const { return m_file; }

    // Closes and renames onto the target. False with a message.
    bool Commit(std::string& error);

private:
    std::string m_target;
    std::string m_temporary;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
};

// Writes bytes to path as a ReportFile. False with a message.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);
