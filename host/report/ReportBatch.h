// The report of a batch: each worker records its photo under a prefix in
// the report folder; the batch notes how each photo ended and how long it
// took, and writes the page from the records at the end.
#pragma once

#include "ReportPage.h"

#include <chrono>
#include <string>
#include <vector>

class BatchReport
{
public:
    // One entry per photo, with its input and output.
    BatchReport(std::string pagePath, std::string script, std::vector<ReportEntry> entries);

    // PrepareReportFolder for the page's folder.
    bool Prepare(std::string& error);

    // The record prefix of the job at index, for the worker's --report-item.
    std::string Prefix(std::size_t index) const;

    void Started(std::size_t index);
    void Finished(std::size_t index, PhotoOutcome outcome, const std::string& reason = "");

    // Writes the page; photos never started count as canceled. False with a message.
    bool Write(std::string& error);

private:
    using Clock = std::chrono::steady_clock;

    std::string m_page;
    std::string m_folder;
    std::string m_script;
    Clock::time_point m_start;
    std::vector<ReportEntry> m_entries;
    std::vector<Clock::time_point> m_started;
};

// Creates the report folder and removes the records and thumbnails an
// earlier report left there (only files of the names the report writes).
// False with a message.
bool PrepareReportFolder(const std::string& folder, std::string& error);

// The entry's record, thumbnail URLs and file sizes, from the files under
// prefix; folderUrl is the report folder relative to the page. An entry
// without input or output takes the files the record names.
void ReadPhotoFiles(ReportEntry& entry, const std::string& prefix, const std::string& folderUrl);
