#include "ReportBatch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
std::int64_t FileBytes(const std::string& path)
{
    std::error_code failure;
    const auto bytes = fs::file_size(path, failure);
    return failure ? -1 : static_cast<std::int64_t>(bytes);
}

// Whether name is one the report writes: digits, then ".txt" or
// "-before" or "-after" with ".jpg" or ".png" (or a temporary of one).
bool IsReportFileName(const std::string& name)
{
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
    {
        ++digits;
    }
    if (digits == 0)
    {
        return false;
    }
    std::string rest = name.substr(digits);
    const std::size_t temporary = rest.find(".tmp-");
    if (temporary != std::string::npos)
    {
        rest.erase(temporary);
    }
    return rest == ".txt" || rest == "-before.jpg" || rest == "-after.jpg" ||
           rest == "-before.png" || rest == "-after.png";
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

void ReadPhotoFiles(ReportEntry& entry, const std::string& prefix, const std::string& folderUrl)
{
    ParsePhotoRecord(ReadText(RecordFile(prefix)), entry.record);
    if (entry.input.empty())
    {
        entry.input = entry.record.before.path;
    }
    if (entry.output.empty())
    {
        entry.output = entry.record.after.path;
    }
    entry.inputBytes = FileBytes(entry.input);
    entry.outputBytes = FileBytes(entry.output);
    const auto url = [&](bool after)
    {
        const PhotoSide& side = after ? entry.record.after : entry.record.before;
        const std::string file = ThumbnailFile(prefix, after, side.thumbAlpha);
        return side.thumbWidth > 0 && FileBytes(file) > 0
                   ? folderUrl + "/" + EncodeUrlPath(fs::path(file).filename().string())
                   : std::string();
    };
    entry.beforeImage = url(false);
    entry.afterImage = url(true);
}

BatchReport::BatchReport(std::string pagePath, std::string script, std::vector<ReportEntry> entries)
    : m_page(std::move(pagePath)), m_folder(ReportFolder(m_page)), m_script(std::move(script)),
      m_start(Clock::now()), m_entries(std::move(entries)), m_started(m_entries.size())
{
    for (ReportEntry& entry : m_entries)
    {
        entry.outcome = PhotoOutcome::Canceled;
        entry.reason = "not started";
    }
}

bool PrepareReportFolder(const std::string& folder, std::string& error)
{
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure || !fs::is_directory(folder, failure))
    {
        error = "cannot make the report folder '" + folder + "'" +
                (failure ? ": " + failure.message() : "");
        return false;
    }
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure))
    {
        if (IsReportFileName(it->path().filename().string()))
        {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    return true;
}

bool BatchReport::Prepare(std::string& error)
{
    return PrepareReportFolder(m_folder, error);
}

std::string BatchReport::Prefix(std::size_t index) const
{
    std::string name = std::to_string(index + 1);
    name.insert(0, name.size() < 6 ? 6 - name.size() : 0, '0');
    return (fs::path(m_folder) / name).string();
}

void BatchReport::Started(std::size_t index)
{
    m_started[index] = Clock::now();
}

void BatchReport::Finished(std::size_t index, PhotoOutcome outcome, const std::string& reason)
{
    ReportEntry& entry = m_entries[index];
    entry.outcome = outcome;
    entry.reason = reason;
    if (m_started[index] != Clock::time_point())
    {
        entry.seconds = std::chrono::duration<double>(Clock::now() - m_started[index]).count();
    }
}

bool BatchReport::Write(std::string& error)
{
    const std::string folderUrl = EncodeUrlPath(fs::path(m_folder).filename().string());
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        ReadPhotoFiles(m_entries[i], Prefix(i), folderUrl);
    }
    ReportSummary summary;
    summary.title = "Batch report";
    summary.script = m_script;
    summary.seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    return WriteReportPage(m_page, summary, m_entries, error);
}
