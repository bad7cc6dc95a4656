/*
 * Bytes go to a temporary name that carries the process id and reach the target only through the
 * rename in Commit; the destructor deletes whatever was not committed. A failed open stays silent
 * until Commit reports it.
 */
#include "ReportFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define VUDAV_GETPID _getpid
#else
#include <unistd.h>
#define VUDAV_GETPID ::getpid
#endif

ReportFile::ReportFile(const std::string& target)
    : m_target(target), m_temporary(target + ".tmp-" + std::to_string(VUDAV_GETPID()))
{
    m_file = std::fopen(m_temporary.c_str(), "wb");
}

ReportFile::~ReportFile()
{
    if (m_file != nullptr)
    {
        std::fclose(m_file);
    }
    if (!m_committed)
    {
        std::remove(m_temporary.c_str());
    }
}

bool ReportFile::Commit(std::string& error)
{
    if (m_file == nullptr)
    {
        error = "cannot write '" + m_target + "': " + std::strerror(errno);
        return false;
    }
    // The error flag must be read before fclose ends the stream. fclose can fail as well, since it
    // flushes the last buffered bytes.
    const bool written = std::ferror(m_file) == 0;
    const bool closed = std::fclose(m_file) == 0;
    // Keeps the destructor from closing the stream a second time.
    m_file = nullptr;
    if (!written || !closed)
    {
        error = "cannot write '" + m_target + "'";
        return false;
    }
    std::error_code failure;
    std::filesystem::rename(m_temporary, m_target, failure);
    if (failure)
    {
        error = "cannot write '" + m_target + "': " + failure.message();
        return false;
    }
    m_committed = true;
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error)
{
    ReportFile file(path);
    // A null stream skips the write and falls through to Commit, which sets the message.
    if (file.File() != nullptr &&
        std::fwrite(bytes.data(), 1, bytes.size(), file.File()) != bytes.size())
    {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    return file.Commit(error);
}
