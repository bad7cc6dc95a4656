// The report page: one self-contained HTML file with the run's date,
// script and folders, a row per photo (thumbnails before and after, links
// to the files, sizes, what was lost, offsets, channel means, histograms,
// time taken; a click shows before and after large) and the photos that
// failed or were skipped with their reasons. Its thumbnails lie in a
// folder beside it.
#pragma once

#include "ReportRecord.h"

#include <cstdint>
#include <string>
#include <vector>

enum class PhotoOutcome
{
    Written,
    Skipped,
    Failed,
    Canceled,
};

struct ReportEntry
{
    PhotoOutcome outcome = PhotoOutcome::Written;
    std::string input;
    std::string output;
    std::string reason;           // why it failed or was skipped
    std::int64_t inputBytes = -1; // -1: unknown
    std::int64_t outputBytes = -1;
    double seconds = 0;
    PhotoRecord record;
    std::string beforeImage; // thumbnail URLs relative to the page, "" for none
    std::string afterImage;
    // The input's and output's URLs relative to the page ("" for none), and
    // whether the large view shows the file itself (browsers show its type)
    // rather than its thumbnail.
    std::string inputUrl;
    std::string outputUrl;
    bool inputShown = false;
    bool outputShown = false;
    // Whether, for a file browsers do not show, a larger preview was
    // written beside its thumbnail (its name with "-view").
    bool inputViewed = false;
    bool outputViewed = false;
    // A skipped photo whose row an earlier run of the batch wrote.
    bool earlier = false;
};

struct ReportSummary
{
    std::string title;               // "Batch report" or "Report"
    std::string script;              // the script's path
    double seconds = 0;              // the whole run
    std::string date;                // when the run started, local time ("2027-01-03 05:04")
    std::vector<std::string> inputs; // the folders or files named; none for a single run
    std::string outputFolder;        // "" for none
};

// The local time now as ReportSummary::date has it.
std::string ReportDate();

// The folder of the thumbnails for the page at pagePath: "NAME_files"
// beside "NAME.html".
std::string ReportFolder(const std::string& pagePath);

// Writes the page (under a temporary name, then renamed). False with a
// message when it cannot.
bool WriteReportPage(const std::string& pagePath, const ReportSummary& summary,
                     const std::vector<ReportEntry>& entries, std::string& error);

// The page's HTML, as WriteReportPage writes it.
std::string ReportPageHtml(const ReportSummary& summary, const std::vector<ReportEntry>& entries);

// Text for HTML element content and quoted attribute values: markup
// characters as references, bytes that are no UTF-8 and control characters
// as U+FFFD.
std::string EscapeHtml(const std::string& text);

// A path as a relative URL: every byte but unreserved ones and '/'
// percent-encoded.
std::string EncodeUrlPath(const std::string& path);

// The correction's size that the page sorts by: the sum of the offsets'
// magnitudes, or, without offsets, of the change of the channel means.
double CorrectionSize(const PhotoRecord& record);
