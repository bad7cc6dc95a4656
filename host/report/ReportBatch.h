// The report of a batch: each worker records its photo under a prefix in
// the report folder; the batch notes how each photo ended and how long it
// took, and writes the page from the records at the end. A photo the batch
// skips (its output exists) keeps the row an earlier report over the same
// folder wrote of it, so that a resumed batch ends with one whole page.
#pragma once

#include "ReportPage.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

class BatchReport
{
public:
    // One entry per photo, with its input and output; an entry marked
    // earlier is a photo the batch will skip, whose earlier row is kept.
    BatchReport(std::string pagePath, std::string script, std::vector<ReportEntry> entries);

    // The INPUT folders or files and the output folder, for the page's top.
    void Describe(std::vector<std::string> inputs, std::string outputFolder);

    // PrepareReportFolder for the page's folder, keeping the records and
    // thumbnails of the photos to skip under their new prefixes.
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
    std::string m_date;
    std::vector<std::string> m_inputs;
    std::string m_outputFolder;
    std::vector<ReportEntry> m_entries;
    std::vector<Clock::time_point> m_started;
};

// Creates the report folder and removes the records and thumbnails an
// earlier report left there (only files of the names the report writes),
// but for those of the prefixes in kept (old prefix -> new prefix), which
// are renamed to their new prefixes. False with a message.
bool PrepareReportFolder(const std::string& folder, std::string& error,
                         const std::vector<std::pair<std::string, std::string>>& kept = {});

// The entry's record, thumbnail URLs, file sizes and the files' URLs from
// the page at pagePath, from the files under prefix. An entry without input
// or output takes the files the record names.
void ReadPhotoFiles(ReportEntry& entry, const std::string& prefix, const std::string& pagePath);
