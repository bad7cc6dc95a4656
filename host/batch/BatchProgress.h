// What a batch tells its user on standard error: on a terminal one progress
// line for the whole batch (photos done of all, photos per second, time
// left) with failures above it; elsewhere one line per photo. A summary
// line ends it.
#pragma once

#include "BatchPlan.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class BatchProgress
{
public:
    BatchProgress(std::size_t total, bool terminal, std::FILE* stream = stderr);

    // notices: what the photo lost, said under its line (counted on a terminal).
    void Written(const BatchJob& job, const std::vector<std::string>& notices = {});
    void Skipped(const BatchJob& job);
    void Failed(const BatchJob& job, const std::string& reason);
    void Canceled(const BatchJob& job);
    // A line of the batch's own, such as the note after Ctrl-C.
    void Note(const std::string& text);
    // A worker's collected output, shown as it is (with -v).
    void Output(const std::string& text);
    // Redraws the progress line, at most once a second unless something changed.
    void Tick();
    // "batch: W written, S skipped, F failed[, C canceled][, what the folders'
    // walk left out] in M:SS, R photos/s"; notStarted photos count as
    // canceled.
    void Summary(std::size_t notStarted, const LeftOut& leftOut = LeftOut());

    std::size_t FailedCount() const { return m_failed; }

private:
    void Line(const std::string& text);
    void Draw();

    std::size_t m_total;
    bool m_terminal;
    std::FILE* m_stream;
    std::size_t m_written = 0;
    std::size_t m_skipped = 0;
    std::size_t m_failed = 0;
    std::size_t m_canceled = 0;
    std::size_t m_noticed = 0; // photos written with notices
    bool m_lineShown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_drawn;
};

// The notices a worker said of its photo's files, from its collected output
// ("vudavarezur: 'FILE': TEXT" for the job's input or output), each once.
std::vector<std::string> PhotoNotices(const std::string& output, const BatchJob& job);

// Why a worker failed, from its collected output: the host's error message
// (the script's file, line and text; never a file's notice, which only
// tells what a photo lost), else its last line, else its status.
std::string FailureReason(const std::string& output, int status);
