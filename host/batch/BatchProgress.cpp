/*
 * Counts how a batch's photos end and prints it, and picks the lines worth telling out of a
 * worker's collected output. Each outcome method raises its counter, prints through Line where a
 * line is due, then calls Draw, which does nothing unless the stream is a terminal. Line and Draw
 * share m_lineShown, so that a full line first erases the progress line standing there. Summary
 * comes last and once, as it adds the photos never started to the canceled ones. PhotoNotices and
 * FailureReason use no counters; the runner passes their results to Written and Failed.
 */
#include "BatchProgress.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

namespace
{
constexpr const char kHostPrefix[] = "vudavarezur: ";
// A file's notice is "vudavarezur: 'FILE': TEXT"; no error starts with a
// quote.
constexpr const char kNoticePrefix[] = "vudavarezur: '";

// Rounds to the nearest second, then shows hours only when there are some: 125.4 becomes "2:05"
// and 3725 becomes "1:02:05".
std::string Duration(double seconds)
{
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
    {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    }
    else
    {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so no length check is needed before the
    // call.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// "script.lua:12: LoadBitmap: 'a.png': damaged" as "LoadBitmap: 'a.png':
// damaged (script.lua:12)": the failure line names the photo first.
std::string ScriptLineLast(const std::string& error)
{
    // The lazy first group stops at the first colon, digits and colon followed by a space, so a
    // drive letter's colon does not end the script's path. Static, so the pattern is compiled
    // once.
    static const std::regex scriptLine("^(.*?:[0-9]+): (.+)$");
    std::smatch parts;
    if (!std::regex_match(error, parts, scriptLine))
    {
        return error;
    }
    return parts[2].str() + " (" + parts[1].str() + ")";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
    {
        // Output with CRLF line ends leaves the '\r' behind after getline; it would send the
        // cursor back to the line's start when printed.
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        // Blank lines are dropped, so callers never get an empty string.
        if (!line.empty())
        {
            lines.push_back(line);
        }
    }
    return lines;
}
} // namespace

// m_drawn copies m_start, which holds only while the header declares m_start before it: members
// are initialized in the order of their declaration.
BatchProgress::BatchProgress(std::size_t total, bool terminal, std::FILE* stream)
    : m_total(total), m_terminal(terminal), m_stream(stream),
      m_start(std::chrono::steady_clock::now()), m_drawn(m_start)
{
}

void BatchProgress::Line(const std::string& text)
{
    if (m_lineShown)
    {
        // The progress line has no newline, so the cursor still stands on it: return to the first
        // column and erase to the end, or the new text would mix with its remains.
        std::fputs("\r\033[K", m_stream);
        m_lineShown = false;
    }
    std::fprintf(m_stream, "%s\n", text.c_str());
    std::fflush(m_stream);
}

void BatchProgress::Written(const BatchJob& job, const std::vector<std::string>& notices)
{
    ++m_written;
    // Adds one per photo, however many notices it has.
    m_noticed += !notices.empty();
    if (!m_terminal)
    {
        Line("written: " + job.input + " -> " + job.output);
        if (!notices.empty())
        {
            std::string text = "  notices: ";
            for (std::size_t i = 0; i < notices.size(); ++i)
            {
                text += (i > 0 ? "; " : "") + notices[i];
            }
            Line(text);
        }
    }
    Draw();
}

void BatchProgress::Skipped(const BatchJob& job)
{
    ++m_skipped;
    if (!m_terminal)
    {
        Line("skipped: " + job.input + " (" + job.output + " exists)");
    }
    Draw();
}

void BatchProgress::Failed(const BatchJob& job, const std::string& reason)
{
    ++m_failed;
    // Failures are printed on a terminal too, unlike the other outcomes, and stay above the
    // progress line that Draw puts back.
    Line("failed: " + job.input + ": " + reason);
    Draw();
}

void BatchProgress::Canceled(const BatchJob& job)
{
    ++m_canceled;
    if (!m_terminal)
    {
        Line("canceled: " + job.input);
    }
    Draw();
}

void BatchProgress::Note(const std::string& text)
{
    Line(text);
    Draw();
}

void BatchProgress::Output(const std::string& text)
{
    for (const std::string& line : Lines(text))
    {
        Line("  " + line);
    }
    Draw();
}

void BatchProgress::Tick()
{
    // Measured from the last Draw of any kind, so a redraw after a finished photo also puts off
    // this one. It keeps the time left moving while long photos run.
    if (m_terminal && std::chrono::steady_clock::now() - m_drawn >= std::chrono::seconds(1))
    {
        Draw();
    }
}

void BatchProgress::Draw()
{
    if (!m_terminal)
    {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    m_drawn = now;
    const std::size_t done = m_written + m_skipped + m_failed + m_canceled;
    // Skipped and canceled photos are left out of the rate, since they would make it look faster
    // than the work is. With 100 photos, 20 written and 10 skipped after 10 seconds, the rate is
    // 2.0 and the 70 remaining give "0:35 left".
    const std::size_t worked = m_written + m_failed;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    std::string text =
        "batch: " + std::to_string(done) + " of " + std::to_string(m_total) + " photos";
    // Until one photo is worked there is no rate to divide by, so both figures are left out.
    if (worked > 0 && seconds > 0)
    {
        const double rate = static_cast<double>(worked) / seconds;
        char figures[64];
        std::snprintf(figures, sizeof figures, ", %.1f photos/s", rate);
        text += figures;
        text += ", " + Duration(static_cast<double>(m_total - done) / rate) + " left";
    }
    if (m_failed > 0)
    {
        text += ", " + std::to_string(m_failed) + " failed";
    }
    if (m_noticed > 0)
    {
        text += ", " + std::to_string(m_noticed) + " with notices (-v shows them)";
    }
    std::fprintf(m_stream, "\r\033[K%s", text.c_str());
    std::fflush(m_stream);
    m_lineShown = true;
}

void BatchProgress::Summary(std::size_t notStarted, const LeftOut& leftOut)
{
    // Changes the counter itself, so a second call would count these photos twice.
    m_canceled += notStarted;
    std::string text = "batch: " + std::to_string(m_written) + " written, " +
                       std::to_string(m_skipped) + " skipped, " + std::to_string(m_failed) +
                       " failed";
    if (m_canceled > 0)
    {
        text += ", " + std::to_string(m_canceled) + " canceled";
    }
    if (leftOut.hidden > 0)
    {
        text += ", " + std::to_string(leftOut.hidden) +
                (leftOut.hidden == 1 ? " hidden file skipped" : " hidden files skipped");
    }
    if (leftOut.excluded > 0)
    {
        text += ", " + std::to_string(leftOut.excluded) + " excluded";
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(m_written + m_failed) / seconds : 0.0;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    char figures[48];
    std::snprintf(figures, sizeof figures, ", %.1f photos/s", rate);
    Line(text + "; " + (seconds < 60 ? std::string(elapsed) : Duration(seconds)) + figures);
}

std::vector<std::string> PhotoNotices(const std::string& output, const BatchJob& job)
{
    std::vector<std::string> notices;
    for (const std::string& line : Lines(output))
    {
        // The worker may name either file. The break below keeps a line from being tried against
        // the output once it matched the input.
        for (const std::string* file : {&job.input, &job.output})
        {
            const std::string prefix = kHostPrefix + ("'" + *file + "': ");
            if (StartsWith(line, prefix.c_str()))
            {
                const std::string text = line.substr(prefix.size());
                // The same text for input and output, or said twice, is kept once, in the order of
                // first appearance.
                if (std::find(notices.begin(), notices.end(), text) == notices.end())
                {
                    notices.push_back(text);
                }
                break;
            }
        }
    }
    return notices;
}

std::string FailureReason(const std::string& output, int status)
{
    const std::vector<std::string> lines = Lines(output);
    for (const std::string& line : lines)
    {
        // The first host line that is an error wins. Notices and the messages about an interrupt
        // carry the same prefix but do not explain a failure.
        if (StartsWith(line, kHostPrefix) && !StartsWith(line, kNoticePrefix) &&
            !StartsWith(line, "vudavarezur: canceling") &&
            !StartsWith(line, "vudavarezur: interrupted"))
        {
            return ScriptLineLast(line.substr(sizeof kHostPrefix - 1));
        }
    }
    // Follows the shell's convention of 128 plus the signal: 139 reads "ended by signal 11", while
    // 3 reads "exit status 3".
    const std::string statusText = status > 128 && status < 160
                                       ? "ended by signal " + std::to_string(status - 128)
                                       : "exit status " + std::to_string(status);
    // Otherwise the last line that is neither the plug-in's greeting nor a
    // plug-in call's success.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    {
        // The size test comes first because the subtraction is unsigned and would wrap on a
        // shorter line.
        const bool succeeded = it->size() > 3 && it->compare(it->size() - 3, 3, ":OK") == 0;
        if (!StartsWith(*it, "registered - ") && !succeeded && !StartsWith(*it, kNoticePrefix))
        {
            return *it + " (" + statusText + ")";
        }
    }
    return statusText;
}
