/*
 * Builds the report page as one string and writes it in a single step. ReportPageHtml streams the
 * head, the run's description, the problem lists and the photo table into one string stream, which
 * the helpers above it append to in page order. Entries are split by IsRow and ProblemList, so
 * that a photo an earlier run wrote gets a table row and not a line among the skipped. Names,
 * notices, notes and reasons pass through EscapeHtml on their way in. Style and script are
 * inlined, and the page's policy admits them by their digests, so text and digest must change
 * together.
 */
#include "ReportPage.h"

#include "ReportAssets.h"
#include "ReportFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace
{
// The CSP source of an inline element: its SHA-256 digest in base64.
std::string HashSource(const char* hexDigest)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // Two hex digits make one byte. p[0] is tested before p[1], so the loop does not read past the
    // terminator, and a lone last digit is dropped.
    for (const char* p = hexDigest; p[0] != '\0' && p[1] != '\0'; p += 2)
    {
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    }
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        // Three bytes become four characters. A SHA-256 digest has 32 bytes: ten full groups, then
        // one with left == 2, which makes 44 characters ending in a single '='.
        const std::size_t left = bytes.size() - i;
        // The cast to unsigned char matters: a negative char would spread its sign bits over the
        // whole block.
        std::uint32_t block = static_cast<unsigned char>(bytes[i]) << 16;
        block |= left > 1 ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0;
        block |= left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        out += alphabet[(block >> 18) & 63];
        out += alphabet[(block >> 12) & 63];
        out += left > 1 ? alphabet[(block >> 6) & 63] : '=';
        out += left > 2 ? alphabet[block & 63] : '=';
    }
    return "'sha256-" + out + "'";
}

// The length of the UTF-8 sequence at text[i], 0 when it is none.
std::size_t Utf8Length(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char first = byte(i);
    // The first byte fixes the length. Continuation bytes (80 to BF), C0 and C1, which could only
    // start overlong forms, and F5 upwards give 0.
    std::size_t length = first < 0x80                    ? 1
                         : first >= 0xC2 && first < 0xE0 ? 2
                         : first >= 0xE0 && first < 0xF0 ? 3
                         : first >= 0xF0 && first < 0xF5 ? 4
                                                         : 0;
    // Checked before the loop below, so that a sequence cut off by the end of the text is not read
    // beyond it.
    if (length == 0 || i + length > text.size())
    {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k)
    {
        if ((byte(i + k) & 0xC0) != 0x80)
        {
            return 0;
        }
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    const unsigned char second = length > 1 ? byte(i + 1) : 0;
    // The second byte is enough to tell: E0 80 80 would respell U+0000, ED A0 80 is the surrogate
    // U+D800, and F4 90 80 80 would be U+110000.
    if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second >= 0xA0) ||
        (first == 0xF0 && second < 0x90) || (first == 0xF4 && second >= 0x90))
    {
        return 0;
    }
    return length;
}

std::string Number(double value, int decimals)
{
    char text[64];
    // snprintf cuts the text to the buffer, so a huge value is shortened instead of running over.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Signed(int value)
{
    // The minus is the character U+2212, not a hyphen, hence the absolute value after it. 3 gives
    // "+3", and 0 has no sign.
    return (value > 0 ? "+" : value < 0 ? "\xE2\x88\x92" : "") + std::to_string(std::abs(value));
}

std::string Bytes(std::int64_t bytes)
{
    // ReportEntry uses -1 for an unknown size.
    if (bytes < 0)
    {
        return "?";
    }
    if (bytes < 1024)
    {
        return std::to_string(bytes) + " B";
    }
    if (bytes < 1024 * 1024)
    {
        return Number(static_cast<double>(bytes) / 1024, 0) + " KB";
    }
    // One decimal from here on: 2500000 bytes give "2.4 MB".
    return Number(static_cast<double>(bytes) / (1024 * 1024), 1) + " MB";
}

// Six histograms in 32 base64url digits each, square roots of the counts
// scaled to the photo's largest bin, so that before and after compare.
void HistogramCodes(const PhotoRecord& record, std::string& before, std::string& after)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Starting at 1 keeps the division below defined when both histograms are empty.
    std::uint32_t largest = 1;
    // One maximum over both sides and all channels. A side that is not present has zero counts by
    // default and so does not move the scale.
    for (const PhotoSide* side : {&record.before, &record.after})
    {
        for (const auto& channel : side->histogram)
        {
            largest = std::max(largest, *std::max_element(channel, channel + kHistogramBins));
        }
    }
    const auto code = [&](const PhotoSide& side)
    {
        std::string out;
        if (!side.present)
        {
            return out;
        }
        for (const auto& channel : side.histogram)
        {
            for (std::uint32_t count : channel)
            {
                // count is at most largest, so the index stays within 0 to 63. A bin with a
                // quarter of the largest count has the root 0.5, 31.5 rounds to 32, and the digit
                // is 'g'. The conversion to double comes before the division, which would
                // otherwise be an integer one.
                out +=
                    digits[static_cast<int>(std::lround(63 * std::sqrt(double(count) / largest)))];
            }
        }
        return out;
    };
    before = code(record.before);
    after = code(record.after);
}

// Rows leave out the optional end tags of cells and rows: with thousands
// of photos they are a tenth of the page.
void Image(std::ostringstream& out, const std::string& url, const PhotoSide& side, const char* alt)
{
    // The cell is opened even without an image, so that the later cells stay under their headings.
    // A thumbWidth of 0 means that no thumbnail was written, whatever the URL says.
    out << "<td>";
    if (!url.empty() && side.thumbWidth > 0)
    {
        out << "<img loading=\"lazy\" src=\"" << EscapeHtml(url) << "\" width=\"" << side.thumbWidth
            << "\" height=\"" << side.thumbHeight << "\" alt=\"" << alt << "\">";
    }
}

// Red, green and blue values, one line each (coloured by the style sheet).
template <typename Value> void ChannelLines(std::ostringstream& out, Value value)
{
    // What value returns is written unescaped, so callers must return text without markup
    // characters.
    for (int k = 0; k < 3; ++k)
    {
        out << "<i>" << value(k) << "</i>";
    }
}

// A file's name, linked to the file when it has a URL.
void FileName(std::ostringstream& out, const char* type, const char* prefix,
              const std::string& name, const std::string& url)
{
    // type and prefix go out unescaped and must be literals; name and url are escaped here.
    out << "<span class=\"" << type << "\">" << prefix;
    if (url.empty())
    {
        out << EscapeHtml(name);
    }
    else
    {
        out << "<a href=\"" << EscapeHtml(url) << "\">" << EscapeHtml(name) << "</a>";
    }
    out << "</span>";
}

// Appends one table row. Its eight cells must keep the order of the header cells in
// ReportPageHtml. data-i, data-c and data-t use the same letters as the data-sort values of the
// sort buttons there.
void PhotoRow(std::ostringstream& out, std::size_t index, const ReportEntry& entry)
{
    const PhotoRecord& record = entry.record;
    std::string before, after;
    HistogramCodes(record, before, after);
    // Formatted once, so that data-c and the size printed in the offsets cell agree.
    const std::string size = Number(CorrectionSize(record), 1);
    out << "<tr data-i=\"" << index << "\" data-c=\"" << size << "\" data-t=\""
        << Number(entry.seconds, 3) << "\"";
    // What the large view shows: b, a: the file; B, A: the preview.
    const std::string view = std::string(entry.inputShown    ? "b"
                                         : entry.inputViewed ? "B"
                                                             : "") +
                             (entry.outputShown    ? "a"
                              : entry.outputViewed ? "A"
                                                   : "");
    if (!view.empty())
    {
        out << " data-f=\"" << view << "\"";
    }
    // Here n is a number of notices, whereas the sort button with the value n is labelled "name".
    if (!record.notices.empty())
    {
        out << " data-n=\"" << record.notices.size() << "\"";
    }
    out << "><td>" << index;
    Image(out, entry.beforeImage, record.before, "before");
    Image(out, entry.afterImage, record.after, "after");
    out << "<td>";
    FileName(out, "in", "", entry.input, entry.inputUrl);
    FileName(out, "out", "\xE2\x86\x92 ", entry.output, entry.outputUrl);
    out << "<span class=\"size\">";
    if (record.before.present)
    {
        out << record.before.width << "\xC3\x97" << record.before.height << ", ";
    }
    out << Bytes(entry.inputBytes) << " \xE2\x86\x92 " << Bytes(entry.outputBytes) << "</span>";
    if (entry.earlier)
    {
        out << "<span class=\"earlier\">written by an earlier run (skipped in this one)</span>";
    }
    for (const std::string& notice : record.notices)
    {
        out << "<span class=\"notice\">" << EscapeHtml(notice) << "</span>";
    }
    out << "<td>";
    // Without offsets the cell says "none", yet the size below it can be above zero, as
    // CorrectionSize then falls back on the means.
    if (record.hasOffsets)
    {
        ChannelLines(out, [&](int k) { return Signed(record.offsets[k]); });
    }
    else
    {
        out << "<span class=\"note\">none</span>";
    }
    out << "<span class=\"note\">size " << size << "</span>";
    if (!record.note.empty())
    {
        out << "<span class=\"note\">" << EscapeHtml(record.note) << "</span>";
    }
    out << "<td>";
    static const char* const names[3] = {"R ", "G ", "B "};
    ChannelLines(out,
                 [&](int k)
                 {
                     // Number returns a std::string, which makes each conditional one too; that is
                     // why the plain pointer names[k] can be joined with +.
                     return names[k] +
                            (record.before.present ? Number(record.before.means[k], 1) : "?") +
                            " \xE2\x86\x92 " +
                            (record.after.present ? Number(record.after.means[k], 1) : "?");
                 });
    // The codes consist of letters, digits, '-' and '_' only and need no escaping. Both are empty
    // for a side that is not present.
    out << "<td data-before=\"" << before << "\" data-after=\"" << after << "\"><td>"
        << (entry.earlier ? std::string("earlier") : Number(entry.seconds, 2) + " s") << "\n";
}

// ProblemList uses these words as the id of its headings, so changing one changes the page's
// anchors.
const char* OutcomeName(PhotoOutcome outcome)
{
    switch (outcome)
    {
    case PhotoOutcome::Written:
        return "written";
    case PhotoOutcome::Skipped:
        return "skipped";
    case PhotoOutcome::Failed:
        return "failed";
    default:
        return "canceled";
    }
}

// Whether the photo has a row in the table of photos written.
bool IsRow(const ReportEntry& entry)
{
    // An earlier entry gets its row whatever its outcome; ProblemList leaves out the same entries,
    // so that they are not listed twice.
    return entry.outcome == PhotoOutcome::Written || entry.earlier;
}

// A line of the run's description; none for an empty value.
void RunLine(std::ostringstream& out, const char* name, const std::string& value)
{
    if (!value.empty())
    {
        out << "<dt>" << name << "<dd><code>" << EscapeHtml(value) << "</code>";
    }
}

void ProblemList(std::ostringstream& out, const std::vector<ReportEntry>& entries,
                 PhotoOutcome outcome, const char* heading)
{
    std::size_t count = 0;
    for (const ReportEntry& entry : entries)
    {
        // The condition adds 0 or 1. Counting needs a pass of its own because the heading states
        // the number before the rows, and a count of zero leaves out the whole section.
        count += entry.outcome == outcome && !entry.earlier;
    }
    if (count == 0)
    {
        return;
    }
    out << "<h2 id=\"" << OutcomeName(outcome) << "\">" << heading << " (" << count
        << ")</h2>\n<table class=\"problems\"><thead><tr><th>Photo</th><th>Reason</th></tr>"
           "</thead><tbody>\n";
    for (const ReportEntry& entry : entries)
    {
        if (entry.outcome == outcome && !entry.earlier)
        {
            out << "<tr><td class=\"in\">" << EscapeHtml(entry.input)
                << "</td><td class=\"reason\">" << EscapeHtml(entry.reason) << "</td></tr>\n";
        }
    }
    out << "</tbody></table>\n";
}
} // namespace

std::string EscapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        // length is 0 for a byte that starts no valid sequence; c alone decides the cases below,
        // as a multi-byte sequence starts at C2 or higher.
        const std::size_t length = Utf8Length(text, i);
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Tab and newline are kept, while a carriage return is replaced like the other control
        // characters.
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
        {
            out += "\xEF\xBF\xBD";
            // An invalid byte is skipped alone, so reading resumes at the very next one: C3
            // followed by '(' gives U+FFFD and then "(". Without the minimum of 1 the loop would
            // not end.
            i += std::max<std::size_t>(length, 1);
            continue;
        }
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Copies the whole sequence, so multi-byte characters stay intact.
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string EncodeUrlPath(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taking the bytes as unsigned keeps c >> 4 within 0 to 15. "a b/é.jpg" in UTF-8 becomes
    // "a%20b/%C3%A9.jpg". A backslash becomes %5C, so separators must already be '/'. A colon is
    // encoded too and cannot make the start of the path look like a URL scheme.
    for (unsigned char c : path)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
        {
            out += static_cast<char>(c);
        }
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

double CorrectionSize(const PhotoRecord& record)
{
    double size = 0;
    for (int k = 0; k < 3; ++k)
    {
        // Magnitudes are summed so that opposite shifts do not cancel: offsets 5, -3 and 0 give 8.
        // Without offsets both sides are needed for the means; otherwise the size is 0.
        size += record.hasOffsets ? std::abs(record.offsets[k])
                : record.before.present && record.after.present
                    ? std::fabs(record.after.means[k] - record.before.means[k])
                    : 0;
    }
    return size;
}

std::string ReportFolder(const std::string& pagePath)
{
    std::string base = pagePath;
    const std::size_t slash = base.find_last_of("/\\");
    const std::size_t dot = base.find_last_of('.');
    // The dot must belong to the last path component and not be its first character.
    // "out/report.html" gives "out/report_files", while "out.d/report" has its only dot in the
    // folder name and gives "out.d/report_files".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    {
        base.erase(dot);
    }
    return base + "_files";
}

std::string ReportPageHtml(const ReportSummary& summary, const std::vector<ReportEntry>& entries)
{
    std::size_t counts[4] = {};
    for (const ReportEntry& entry : entries)
    {
        // The enum value is the index: 0 written, 1 skipped, 2 failed, 3 canceled. The summary
        // below relies on that order.
        ++counts[static_cast<int>(entry.outcome)];
    }
    std::ostringstream out;
    // The policy comes before the inline style and script that it governs. Their digests cover the
    // exact text between the tags, so not even a line break may be added around kReportCss or
    // kReportJs.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "img-src 'self'; style-src "
        << HashSource(kReportCssSha256) << "; script-src " << HashSource(kReportJsSha256)
        << "; base-uri 'none'; form-action 'none'\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>"
        << EscapeHtml(summary.title) << ": " << entries.size() << " photos</title>\n<style>"
        << kReportCss << "</style>\n</head>\n<body>\n<h1>" << EscapeHtml(summary.title)
        << "</h1>\n<p class=\"summary\">" << counts[0] << " written, " << counts[1] << " skipped, "
        << counts[2] << " failed";
    if (counts[3] > 0)
    {
        out << ", " << counts[3] << " canceled";
    }
    out << " &middot; " << Number(summary.seconds, 1) << " s</p>\n<dl class=\"run\">";
    RunLine(out, "Date", summary.date);
    RunLine(out, "Script", summary.script);
    for (const std::string& input : summary.inputs)
    {
        RunLine(out, "Input", input);
    }
    RunLine(out, "Output", summary.outputFolder);
    out << "</dl>\n";
    ProblemList(out, entries, PhotoOutcome::Failed, "Failed");
    ProblemList(out, entries, PhotoOutcome::Canceled, "Canceled");
    ProblemList(out, entries, PhotoOutcome::Skipped, "Skipped");
    std::size_t earlier = 0;
    // Starts from the failed photos, which the filter button counts along with the rows that have
    // notices.
    std::size_t flagged = counts[2];
    for (const ReportEntry& entry : entries)
    {
        earlier += entry.earlier;
        flagged += IsRow(entry) && !entry.record.notices.empty();
    }
    out << "<h2>Written (" << counts[0];
    if (earlier > 0)
    {
        out << ", and " << earlier << " by an earlier run";
    }
    out << ")</h2>\n<p class=\"filter\">Show: <button type=\"button\" data-filter=\"all\" "
           "aria-pressed=\"true\">all photos</button><button type=\"button\" "
           "data-filter=\"notices\" aria-pressed=\"false\">with notices or failed ("
        << flagged
        << ")</button></p>\n<p class=\"sort\">Sort: <button type=\"button\" data-sort=\"i\" "
           "aria-pressed=\"true\">input order</button><button type=\"button\" "
           "data-sort=\"c\" aria-pressed=\"false\">correction, largest first</button><button "
           "type=\"button\" data-sort=\"t\" aria-pressed=\"false\">time, longest "
           "first</button><button type=\"button\" data-sort=\"n\" "
           "aria-pressed=\"false\">name</button></p>\n"
           "<p class=\"note\">Offsets red, green, blue as applied; size: the sum of their "
           "magnitudes. Means: channel levels 0-255 before \xE2\x86\x92 after. Histograms "
           "(before above after): 32 bins a channel, heights the square root of the "
           "count. Click a photo to see it large, before and after.</p>\n<noscript><p "
           "class=\"note\">The histograms, the sort, the filter and the large view need the "
           "page's own script.</p></noscript>\n<table "
           "id=\"photos\"><thead><tr><th>#</th><th>Before</th><th>After</th>"
           "<th>Photo</th><th>Offsets</th><th>Means</th><th>Histograms</th><th>Time</th></tr>"
           "</thead>\n<tbody>\n";
    std::size_t index = 0;
    for (const ReportEntry& entry : entries)
    {
        // Counts entries without a row as well, so the number is the photo's place in the run: if
        // the second of three failed, the rows are 1 and 3.
        ++index;
        if (IsRow(entry))
        {
            PhotoRow(out, index, entry);
        }
    }
    // The script stands after the table, so the rows exist by the time it runs.
    out << "</tbody></table>\n<script>" << kReportJs << "</script>\n</body>\n</html>\n";
    return out.str();
}

std::string ReportDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    // The Windows function takes its arguments in the opposite order to localtime_r. Both fill the
    // caller's struct instead of one shared by the process.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    // strftime returns 0 when the text does not fit. An empty date then makes RunLine leave out
    // the date line.
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0 ? text : "";
}

bool WriteReportPage(const std::string& pagePath, const ReportSummary& summary,
                     const std::vector<ReportEntry>& entries, std::string& error)
{
    // The page is complete in memory before the temporary file is opened.
    return WriteWholeFile(pagePath, ReportPageHtml(summary, entries), error);
}
