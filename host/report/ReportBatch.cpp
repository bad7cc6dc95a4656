/*
 * Keeps the report of a batch as numbered files in a folder and makes one page of them at the end.
 * Prepare has to run before the photos do, as it clears the folder and moves the files of earlier
 * rows to their new numbers. Started and Finished only note time and outcome in memory; Write then
 * loads each photo's record from disk with ReadPhotoFiles and passes the entries to
 * WriteReportPage. A photo's index ties together its entry, its start time and, through Prefix,
 * its files.
 */
#include "ReportBatch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
std::int64_t FileBytes(const std::string& path)
{
    // The error code keeps a missing file from throwing. The result -1 sets it apart from an empty
    // file, which gives 0.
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
    // A name must begin with a digit. This is what protects the names KeptName makes while
    // PrepareReportFolder clears the folder.
    if (digits == 0)
    {
        return false;
    }
    std::string rest = name.substr(digits);
    // Cuts a temporary's ending before the comparison: 000012.txt.tmp-7 leaves .txt and matches.
    const std::size_t temporary = rest.find(".tmp-");
    if (temporary != std::string::npos)
    {
        rest.erase(temporary);
    }
    for (const char* side : {"-before", "-after", "-before-view", "-after-view"})
    {
        for (const char* type : {".jpg", ".png"})
        {
            if (rest == std::string(side) + type)
            {
                return true;
            }
        }
    }
    return rest == ".txt";
}

// A file's URL relative to the page's folder; "" when it has none.
std::string FileUrl(const std::string& file, const fs::path& pageFolder)
{
    std::error_code failure;
    const fs::path relative = fs::relative(fs::absolute(file, failure), pageFolder, failure);
    // The generic form has forward slashes on every platform, as a URL needs. The relative path
    // can be empty when no path leads from the page's folder to the file, as between two Windows
    // drives.
    return failure || relative.empty() ? std::string() : EncodeUrlPath(relative.generic_string());
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty string, not an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

void ReadPhotoFiles(ReportEntry& entry, const std::string& prefix, const std::string& pagePath)
{
    ParsePhotoRecord(ReadText(RecordFile(prefix)), entry.record);
    // Paths the batch gave win over those in the record. This must come before the sizes and URLs
    // below, which are worked out from the final paths.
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
    const std::string folder = ReportFolder(pagePath);
    const std::string folderUrl = EncodeUrlPath(fs::path(folder).filename().string());
    const auto url = [&](bool after)
    {
        const PhotoSide& side = after ? entry.record.after : entry.record.before;
        const std::string file = ThumbnailFile(prefix, after, side.thumbAlpha);
        // The record must name a width and the file must exist with content, since either can be
        // there without the other.
        return side.thumbWidth > 0 && FileBytes(file) > 0
                   ? folderUrl + "/" + EncodeUrlPath(fs::path(file).filename().string())
                   : std::string();
    };
    entry.beforeImage = url(false);
    entry.afterImage = url(true);
    // Made absolute first, because a bare file name has an empty parent path.
    const fs::path pageFolder = fs::absolute(fs::path(pagePath)).parent_path();
    entry.inputUrl = entry.inputBytes >= 0 ? FileUrl(entry.input, pageFolder) : std::string();
    entry.outputUrl = entry.outputBytes >= 0 ? FileUrl(entry.output, pageFolder) : std::string();
    entry.inputShown = !entry.inputUrl.empty() && BrowsersShow(entry.input);
    entry.outputShown = !entry.outputUrl.empty() && BrowsersShow(entry.output);
    const auto viewed = [&](bool after)
    {
        const PhotoSide& side = after ? entry.record.after : entry.record.before;
        return side.viewWidth > 0 && FileBytes(ViewFile(prefix, after, side.thumbAlpha)) > 0;
    };
    // A view counts only where the page can't show the file itself, so these lines need inputShown
    // and outputShown to be set already.
    entry.inputViewed = !entry.inputShown && viewed(false);
    entry.outputViewed = !entry.outputShown && viewed(true);
}

// The initialisers depend on the order of the members in the class: m_folder reads m_page after
// the path was moved into it, and m_started takes its size from m_entries. Its default time points
// mean not started.
BatchReport::BatchReport(std::string pagePath, std::string script, std::vector<ReportEntry> entries)
    : m_page(std::move(pagePath)), m_folder(ReportFolder(m_page)), m_script(std::move(script)),
      m_start(Clock::now()), m_date(ReportDate()), m_entries(std::move(entries)),
      m_started(m_entries.size())
{
    for (ReportEntry& entry : m_entries)
    {
        // Set for every entry up front, so one that Finished never reaches is reported as
        // canceled.
        entry.outcome = PhotoOutcome::Canceled;
        entry.reason = "not started";
    }
}

void BatchReport::Describe(std::vector<std::string> inputs, std::string outputFolder)
{
    m_inputs = std::move(inputs);
    m_outputFolder = std::move(outputFolder);
}

namespace
{
std::string Canonical(const std::string& path)
{
    std::error_code failure;
    // The weak form also resolves paths whose file doesn't exist. Both sides of the lookup in
    // Prepare pass through here, so a relative and an absolute spelling of one output match.
    const fs::path canonical = fs::weakly_canonical(path, failure);
    return failure ? path : canonical.string();
}

// The prefixes of the records in folder, by the output each names.
std::map<std::string, std::string> RecordsByOutput(const std::string& folder)
{
    std::map<std::string, std::string> records;
    std::error_code failure;
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure))
    {
        const fs::path& file = it->path();
        PhotoRecord record;
        // The extension test leaves out temporaries, and the name is checked before the file is
        // read and parsed.
        if (file.extension() == ".txt" && IsReportFileName(file.filename().string()) &&
            ParsePhotoRecord(ReadText(file.string()), record) && record.after.present)
        {
            // The key is the output and the value is the path without .txt, so 000007.txt gives a
            // prefix ending in 000007. If two records name the same output, the one visited last
            // stays.
            records[Canonical(record.after.path)] = (file.parent_path() / file.stem()).string();
        }
    }
    return records;
}

// A kept file's name while the folder is cleared: no name the report writes.
std::string KeptName(const std::string& file)
{
    const fs::path path(file);
    return (path.parent_path() / ("kept-" + path.filename().string())).string();
}

std::vector<std::string> PrefixFiles(const std::string& prefix)
{
    // Nine names: the record, then a thumbnail and a view for each side, with and without alpha.
    // Many of them may not exist. The order must be fixed, because PrepareReportFolder pairs old
    // and new names by position.
    std::vector<std::string> files{RecordFile(prefix)};
    for (bool after : {false, true})
    {
        for (bool alpha : {false, true})
        {
            files.push_back(ThumbnailFile(prefix, after, alpha));
            files.push_back(ViewFile(prefix, after, alpha));
        }
    }
    return files;
}
} // namespace

bool PrepareReportFolder(const std::string& folder, std::string& error,
                         const std::vector<std::pair<std::string, std::string>>& kept)
{
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure || !fs::is_directory(folder, failure))
    {
        error = "cannot make the report folder '" + folder + "'" +
                (failure ? ": " + failure.message() : "");
        return false;
    }
    // Moves in three steps: aside, clear, then to the new names. Renaming directly could
    // overwrite: with 000001 going to 000002 and 000002 to 000003, the first move would replace
    // files that the second still needs.
    for (const auto& prefixes : kept)
    {
        for (const std::string& file : PrefixFiles(prefixes.first))
        {
            std::error_code ignored;
            // Errors are ignored because PrefixFiles lists names that need not exist.
            fs::rename(file, KeptName(file), ignored);
        }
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
    for (const auto& prefixes : kept)
    {
        const std::vector<std::string> from = PrefixFiles(prefixes.first);
        const std::vector<std::string> to = PrefixFiles(prefixes.second);
        for (std::size_t i = 0; i < from.size(); ++i)
        {
            std::error_code ignored;
            fs::rename(KeptName(from[i]), to[i], ignored);
        }
    }
    return true;
}

bool BatchReport::Prepare(std::string& error)
{
    std::vector<std::pair<std::string, std::string>> kept;
    // Read before the folder is cleared below, while the old records are still there.
    const std::map<std::string, std::string> records = RecordsByOutput(m_folder);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        ReportEntry& entry = m_entries[i];
        const auto record = entry.earlier ? records.find(Canonical(entry.output)) : records.end();
        // The flag changes meaning here: it came in as a photo the batch will skip and now says
        // that an old record was found for it.
        entry.earlier = record != records.end();
        if (entry.earlier)
        {
            kept.emplace_back(record->second, Prefix(i));
        }
    }
    return PrepareReportFolder(m_folder, error, kept);
}

std::string BatchReport::Prefix(std::size_t index) const
{
    std::string name = std::to_string(index + 1);
    // Pads to six digits, so index 0 gives 000001. The condition keeps the unsigned subtraction
    // from wrapping for longer numbers, which stay as they are.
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
    // A photo that ended without Started, such as a skipped one, keeps the seconds its entry
    // already had.
    if (m_started[index] != Clock::time_point())
    {
        entry.seconds = std::chrono::duration<double>(Clock::now() - m_started[index]).count();
    }
}

bool BatchReport::Write(std::string& error)
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        // Comes first because the test below looks at the record it loads.
        ReadPhotoFiles(m_entries[i], Prefix(i), m_page);
        ReportEntry& entry = m_entries[i];
        // An earlier row counts only if the photo really was skipped; one that ran after all is
        // shown as part of this batch.
        entry.earlier =
            entry.earlier && entry.outcome == PhotoOutcome::Skipped && entry.record.after.present;
    }
    ReportSummary summary;
    summary.title = "Batch report";
    summary.script = m_script;
    summary.date = m_date;
    summary.inputs = m_inputs;
    summary.outputFolder = m_outputFolder;
    summary.seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    return WriteReportPage(m_page, summary, m_entries, error);
}
