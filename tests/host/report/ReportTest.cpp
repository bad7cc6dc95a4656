// The report's pieces: escaping, URLs, the record file, the page's size
// with thousands of photos, and the bitmap summaries behind thumbnails,
// means and histograms.
#include "ReportPage.h"
#include "ReportRecord.h"
#include "Thumbnail.h"
#include "ThumbnailView.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Checks the report from its smallest parts up to the finished page. Text escaping, URL encoding
// and folder naming come first, then the text record that carries a photo's sizes, means,
// histogram and notices. SampleRecord supplies one filled record to the record, correction and
// page tests. The bitmap tests build images from a pixel function, summarize them and read single
// thumbnail pixels back, so expected values can be worked out by hand.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ReportEscape, MarkupBecomesReferencesAndBadBytesReplacement)
{
    // A bad sequence gives one replacement for each of its bytes, so the two bytes of a cut
    // character become two. Control bytes are replaced as well, except newline and tab. Some
    // literals are split because a hex escape would otherwise take the following b as another
    // digit.
    const struct
    {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"a<b>&\"'.png", "a&lt;b&gt;&amp;&quot;&#39;.png"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        {"a\xFF"
         "b",
         "a" + kReplacement + "b"},
        {"a\x01"
         "b\x7F",
         "a" + kReplacement + "b" + kReplacement},
        {"\xC0\xAF", kReplacement + kReplacement},                    // overlong '/'
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement}, // a surrogate
        {"cut \xE2\x82", "cut " + kReplacement + kReplacement},
        {"line\nbreak\ttab", "line\nbreak\ttab"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
    }
}

TEST(ReportEscape, UrlPathsKeepOnlyUnreservedBytes)
{
    // Slashes stay, since they separate the path's parts. Other bytes are escaped one by one in
    // capital hex, so the two-byte letter becomes %C3%A4.
    EXPECT_EQ(EncodeUrlPath("report_files/000001-before.jpg"), "report_files/000001-before.jpg");
    EXPECT_EQ(EncodeUrlPath("my report\"_files/\xC3\xA4#?&.jpg"),
              "my%20report%22_files/%C3%A4%23%3F%26.jpg");
}

TEST(ReportFolderName, BesideThePageWithoutItsExtension)
{
    // Just a dot inside the last path component starts an extension: the one in "a.b/report"
    // belongs to a folder, and the leading one in ".hidden" is part of the name.
    EXPECT_EQ(ReportFolder("out/report.html"), "out/report_files");
    EXPECT_EQ(ReportFolder("report"), "report_files");
    EXPECT_EQ(ReportFolder("a.b/report"), "a.b/report_files");
    EXPECT_EQ(ReportFolder("out/.hidden"), "out/.hidden_files");
}

PhotoRecord SampleRecord()
{
    PhotoRecord record;
    record.before.present = true;
    // A newline, an invalid UTF-8 byte and markup in one path: the record is line-based text and
    // must bring them back unchanged, while the page must escape them.
    record.before.path = "photos/odd\nname \xFF<script>.jpg";
    record.before.width = 4000;
    record.before.height = 3000;
    record.before.means[0] = 147.689586;
    record.before.means[1] = 111.5;
    record.before.means[2] = 86.25;
    record.before.thumbWidth = 256;
    record.before.thumbHeight = 192;
    for (int c = 0; c < 3; ++c)
    {
        for (int b = 0; b < kHistogramBins; ++b)
        {
            // The counts differ between channels and bins, so a swapped or shifted value is
            // noticed when the record is read back.
            record.before.histogram[c][b] = static_cast<std::uint32_t>(c * 1000 + b * 7);
        }
    }
    record.after = record.before;
    record.after.path = "out/odd.jpg";
    // Exactly 16 below the red mean before; green and blue keep the copied means. The correction
    // test relies on this.
    record.after.means[0] = 131.689586;
    record.hasOffsets = true;
    record.offsets[0] = -16;
    record.offsets[1] = 1;
    record.offsets[2] = 14;
    // Set for one side only, so the test can tell the two flags apart.
    record.after.thumbAlpha = true;
    return record;
}

TEST(ReportRecordFile, RoundTripsEveryField)
{
    PhotoRecord record = SampleRecord();
    record.notices = {"16-bit samples reduced to 8-bit", "alpha dropped <b>&"};
    PhotoRecord parsed;
    ASSERT_TRUE(ParsePhotoRecord(FormatPhotoRecord(record), parsed));
    for (const auto& sides : {std::make_pair(&record.before, &parsed.before),
                              std::make_pair(&record.after, &parsed.after)})
    {
        const PhotoSide& a = *sides.first;
        const PhotoSide& b = *sides.second;
        EXPECT_TRUE(b.present);
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.thumbWidth, b.thumbWidth);
        EXPECT_EQ(a.thumbHeight, b.thumbHeight);
        EXPECT_EQ(a.thumbAlpha, b.thumbAlpha);
        for (int k = 0; k < 3; ++k)
        {
            // Means pass through decimal text, so they are compared with a tolerance rather than
            // for equality.
            EXPECT_NEAR(a.means[k], b.means[k], 1e-6);
        }
        // The bins are plain integers without padding between them, so comparing memory compares
        // the counts.
        EXPECT_EQ(std::memcmp(a.histogram, b.histogram, sizeof a.histogram), 0);
    }
    EXPECT_TRUE(parsed.hasOffsets);
    EXPECT_EQ(parsed.offsets[0], -16);
    EXPECT_EQ(parsed.offsets[1], 1);
    EXPECT_EQ(parsed.offsets[2], 14);
    EXPECT_EQ(parsed.notices, record.notices);
    // The second argument picks the after side and the third the file type: a thumbnail with alpha
    // is a PNG, one without is a JPEG.
    EXPECT_EQ(ThumbnailFile("f/000001", true, parsed.after.thumbAlpha), "f/000001-after.png");
    EXPECT_EQ(ThumbnailFile("f/000001", false, parsed.before.thumbAlpha), "f/000001-before.jpg");
}

TEST(ReportRecordFile, RefusesWhatIsNoRecord)
{
    PhotoRecord parsed;
    EXPECT_FALSE(ParsePhotoRecord("", parsed));
    EXPECT_FALSE(ParsePhotoRecord("before 1 2 3\n", parsed));
    const std::string whole = FormatPhotoRecord(SampleRecord());
    // A record cut short (a worker ended while writing) keeps what is whole.
    PhotoRecord cut;
    // Keeps 20 characters from the newline before "after", which cuts that line soon after its
    // keyword. The parser returns false but leaves the finished before side filled in, so callers
    // have to look at the present flags.
    EXPECT_FALSE(ParsePhotoRecord(whole.substr(0, whole.find("\nafter ") + 20), cut));
    EXPECT_TRUE(cut.before.present);
    EXPECT_FALSE(cut.after.present);
    EXPECT_FALSE(cut.hasOffsets);
}

TEST(ReportCorrection, OffsetsOrElseTheMeansChange)
{
    PhotoRecord record = SampleRecord();
    // The sum of the offsets' absolute values: 16 + 1 + 14 = 31.
    EXPECT_DOUBLE_EQ(CorrectionSize(record), 31);
    record.hasOffsets = false;
    // Without offsets the change of the means counts: 16 for red and 0 for the others. Subtracting
    // decimal fractions is not exact, hence the tolerance.
    EXPECT_NEAR(CorrectionSize(record), 16, 1e-9);
    record.after.present = false;
    // With one side missing there is nothing to compare, and the size is 0.
    EXPECT_DOUBLE_EQ(CorrectionSize(record), 0);
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    // The search resumes one character after a match, so overlapping matches count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    {
        ++count;
    }
    return count;
}

TEST(ReportPageText, FiveThousandPhotosStayUnderFourMegabytes)
{
    std::vector<ReportEntry> entries(5000);
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        ReportEntry& entry = entries[i];
        // The markup in the name would raise the count of "<script" below if one of the names went
        // out unescaped.
        entry.input = "photos/2024/holiday/IMG_" + std::to_string(10000 + i) + "<script>.jpg";
        entry.output = "corrected/2024/holiday/IMG_" + std::to_string(10000 + i) + ".jpg";
        entry.inputBytes = 4200000;
        entry.outputBytes = 4100000;
        entry.seconds = 0.42;
        entry.record = SampleRecord();
        entry.beforeImage = "report_files/" + std::to_string(i) + "-before.jpg";
        entry.afterImage = "report_files/" + std::to_string(i) + "-after.jpg";
    }
    // A failed and a skipped photo get no table row, which leaves 4998 rows of the 5000 entries.
    entries[7].outcome = PhotoOutcome::Failed;
    entries[7].reason = "script.lua:3: LoadBitmap: '<img src=x onerror=alert(1)>' is damaged";
    entries[8].outcome = PhotoOutcome::Skipped;
    entries[8].reason = "its output exists";
    ReportSummary summary;
    summary.title = "Batch report";
    summary.script = "auto_color.lua";
    const std::string page = ReportPageHtml(summary, entries);
    // 4 MiB over 5000 photos leaves about 838 bytes for each, so a longer row template can break
    // this limit quickly.
    EXPECT_LT(page.size(), std::size_t{4} << 20);
    EXPECT_EQ(Count(page, "<tr data-i="), 4998u);
    // Two thumbnails per row, before and after, both loaded lazily.
    EXPECT_EQ(Count(page, "loading=\"lazy\""), 2 * 4998u);
    // The page's own script is the single one.
    EXPECT_EQ(Count(page, "<script"), 1u);
    EXPECT_EQ(Count(page, "<img src=x"), 0u);
    EXPECT_EQ(Count(page, "&lt;img src=x onerror=alert(1)&gt;"), 1u);
    // The match ends at "sha256-", so the hash that follows is not compared and the style can
    // change without touching this test.
    EXPECT_NE(page.find("http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "img-src 'self'; style-src 'sha256-"),
              std::string::npos);
    // Nothing that loads: no source or link but the thumbnails', no style URL.
    EXPECT_EQ(Count(page, " src=\""), Count(page, " src=\"report_files/"));
    // None of these entries sets inputUrl, so no row contains a link.
    EXPECT_EQ(Count(page, "href="), 0u);
    EXPECT_EQ(Count(page, "url("), 0u);
    EXPECT_EQ(Count(page, "@import"), 0u);
}

TEST(ReportPageText, NoticesRunAndEarlierRowsAreShownEscaped)
{
    // One entry for each way a photo can be listed: written in this run with notices, written by
    // an earlier run, and skipped for another reason.
    std::vector<ReportEntry> entries(3);
    for (ReportEntry& entry : entries)
    {
        entry.record = SampleRecord();
    }
    entries[0].input = "photos/scan.png";
    entries[0].inputUrl = "../photos/scan.png";
    entries[0].inputShown = true;
    entries[0].record.notices = {"16-bit samples reduced to 8-bit", "<script>x</script>"};
    entries[1].outcome = PhotoOutcome::Skipped;
    // This flag is what separates the entry from the other skipped one: it moves to the table and
    // out of the skipped list.
    entries[1].earlier = true;
    entries[1].input = "photos/done.jpg";
    entries[2].outcome = PhotoOutcome::Skipped;
    entries[2].input = "photos/unknown.jpg";
    entries[2].reason = "its output exists";
    ReportSummary summary;
    summary.title = "Batch report";
    summary.script = "auto_color.lua";
    summary.date = "2027-01-03 05:04";
    summary.inputs = {"photos", "more \"photos\""};
    summary.outputFolder = "out";
    const std::string page = ReportPageHtml(summary, entries);
    // The written photo and the earlier one; the third entry appears under the skipped heading
    // instead.
    EXPECT_EQ(Count(page, "<tr data-i="), 2u);
    EXPECT_NE(page.find("data-f=\"b\" data-n=\"2\"><td>1<"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"in\"><a href=\"../photos/scan.png\">photos/scan.png</a>"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"notice\">16-bit samples reduced to 8-bit</span><span "
                        "class=\"notice\">&lt;script&gt;x&lt;/script&gt;</span>"),
              std::string::npos);
    EXPECT_EQ(Count(page, "<script"), 1u);
    EXPECT_NE(page.find("with notices or failed (1)"), std::string::npos);
    // The photo done by an earlier run has its row, not a line among the skipped.
    EXPECT_NE(page.find("<h2>Written (1, and 1 by an earlier run)</h2>"), std::string::npos);
    EXPECT_NE(page.find("<h2 id=\"skipped\">Skipped (1)</h2>"), std::string::npos);
    EXPECT_EQ(Count(page, "photos/done.jpg"), 1u);
    EXPECT_EQ(Count(page, "written by an earlier run"), 1u);
    // One long match fixes the order of the fields, repeats Input for both folders and shows that
    // quotes in a folder name are escaped.
    EXPECT_NE(page.find("<dt>Date<dd><code>2027-01-03 05:04</code><dt>Script<dd><code>auto_color."
                        "lua</code><dt>Input<dd><code>photos</code><dt>Input<dd><code>more "
                        "&quot;photos&quot;</code><dt>Output<dd><code>out</code></dl>"),
              std::string::npos);
}

// A bitmap of format 3 from a function of (x, y) giving R, G, B.
template <typename Pixel>
BitmapPtr MakeBitmap(std::uint32_t width, std::uint32_t height, Pixel pixel)
{
    BitmapPtr bitmap = NewRgbBitmap(width, height);
    unsigned char* rows = bitmap->Lock(0, height);
    for (std::uint32_t y = 0; y < height; ++y)
    {
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const std::array<int, 3> rgb = pixel(x, y);
            // Rows may be padded, so a row starts at bytesPerRow times y and not at 3 times the
            // width. The size_t makes the multiplication wide enough for large bitmaps.
            unsigned char* p = rows + std::size_t{bitmap->bytesPerRow} * y + 3 * x;
            // Pixels are stored blue, green, red, while the function returns red first.
            p[0] = static_cast<unsigned char>(rgb[2]);
            p[1] = static_cast<unsigned char>(rgb[1]);
            p[2] = static_cast<unsigned char>(rgb[0]);
        }
    }
    bitmap->Unlock(rows);
    return bitmap;
}

// Reads one pixel of a three-byte format and returns it as red, green, blue. The values are copied
// before Unlock, and the coordinates are not checked, so callers assert the thumbnail's size
// first.
std::array<int, 3> ThumbnailPixel(const BitmapBuffer& thumbnail, std::uint32_t x, std::uint32_t y)
{
    const unsigned char* rows = thumbnail.Lock(0, thumbnail.height);
    const unsigned char* p = rows + std::size_t{thumbnail.bytesPerRow} * y + 3 * x;
    const std::array<int, 3> rgb{p[2], p[1], p[0]};
    thumbnail.Unlock(rows);
    return rgb;
}

TEST(ReportSummaryOfBitmap, SmallBitmapIsItsOwnThumbnail)
{
    const BitmapPtr bitmap =
        MakeBitmap(3, 2,
                   [](std::uint32_t x, std::uint32_t y) {
                       return std::array<int, 3>{int(x * 100), int(y * 255), 7};
                   });
    BitmapSummary summary;
    ASSERT_TRUE(SummarizeBitmap(*bitmap, kThumbnailSide, summary));
    EXPECT_EQ(summary.width, 3u);
    EXPECT_EQ(summary.height, 2u);
    ASSERT_EQ(summary.thumbnail->width, 3u);
    ASSERT_EQ(summary.thumbnail->height, 2u);
    EXPECT_EQ(ThumbnailPixel(*summary.thumbnail, 2, 1), (std::array<int, 3>{200, 255, 7}));
    // Red averages 0, 100 and 200 to 100; green has one row of 0 and one of 255, giving 127.5.
    EXPECT_DOUBLE_EQ(summary.means[0], 100);
    EXPECT_DOUBLE_EQ(summary.means[1], 127.5);
    EXPECT_DOUBLE_EQ(summary.means[2], 7);
    // Red 0, 100, 200 twice: bins of 8 levels.
    EXPECT_EQ(summary.histogram[0][0], 2u);
    EXPECT_EQ(summary.histogram[0][100 / 8], 2u);
    EXPECT_EQ(summary.histogram[0][200 / 8], 2u);
    // Three green values of 0 fall in bin 0 and three of 255 in bin 255 / 8 = 31. Blue is 7
    // throughout, so its six pixels share bin 0.
    EXPECT_EQ(summary.histogram[1][0], 3u);
    EXPECT_EQ(summary.histogram[1][31], 3u);
    EXPECT_EQ(summary.histogram[2][0], 6u);
}

TEST(ReportSummaryOfBitmap, ThumbnailAveragesEachPixelsArea)
{
    // One-pixel black and white checks: sampling single pixels would give
    // black or white, averaging the area gives mid gray everywhere.
    const BitmapPtr bitmap = MakeBitmap(1024, 512,
                                        [](std::uint32_t x, std::uint32_t y)
                                        {
                                            const int v = (x + y) % 2 ? 255 : 0;
                                            return std::array<int, 3>{v, v, v};
                                        });
    BitmapSummary summary;
    // Going from 1024 to 256 makes areas of 4 x 4 pixels, 8 black and 8 white. Their average of
    // 127.5 is rounded up to 128 in the thumbnail.
    ASSERT_TRUE(SummarizeBitmap(*bitmap, 256, summary));
    ASSERT_EQ(summary.thumbnail->width, 256u);
    ASSERT_EQ(summary.thumbnail->height, 128u);
    // Odd steps visit even and odd rows and columns alike without checking the whole thumbnail.
    for (std::uint32_t y = 0; y < 128; y += 17)
    {
        for (std::uint32_t x = 0; x < 256; x += 13)
        {
            EXPECT_EQ(ThumbnailPixel(*summary.thumbnail, x, y), (std::array<int, 3>{128, 128, 128}))
                << x << "," << y;
        }
    }
    // The mean is kept as a fraction and does not take over the thumbnail's rounding.
    EXPECT_DOUBLE_EQ(summary.means[0], 127.5);
    EXPECT_EQ(summary.histogram[0][0], summary.histogram[0][31]);
}

TEST(ReportSummaryOfBitmap, HalvesOfTwoColoursKeepTheirMeansAndBins)
{
    const BitmapPtr bitmap = MakeBitmap(
        4000, 3000,
        [](std::uint32_t x, std::uint32_t) {
            return x < 2000 ? std::array<int, 3>{250, 10, 0} : std::array<int, 3>{0, 10, 250};
        });
    BitmapSummary summary;
    ASSERT_TRUE(SummarizeBitmap(*bitmap, 256, summary));
    // 4000 x 3000 scaled to a longer side of 256 gives 192 rows. An area is 15.625 pixels wide, so
    // the colour change at column 2000 falls exactly between thumbnail columns 127 and 128.
    ASSERT_EQ(summary.thumbnail->width, 256u);
    ASSERT_EQ(summary.thumbnail->height, 192u);
    EXPECT_EQ(ThumbnailPixel(*summary.thumbnail, 10, 100), (std::array<int, 3>{250, 10, 0}));
    EXPECT_EQ(ThumbnailPixel(*summary.thumbnail, 250, 100), (std::array<int, 3>{0, 10, 250}));
    EXPECT_NEAR(summary.means[0], 125, 0.5);
    EXPECT_DOUBLE_EQ(summary.means[1], 10);
    EXPECT_NEAR(summary.means[2], 125, 0.5);
    std::uint64_t red = 0;
    // 0 belongs in bin 0 and 250 in bin 250 / 8 = 31, so a count in between would mean that mixed
    // colours were counted.
    for (int b = 1; b < 31; ++b)
    {
        red += summary.histogram[0][b];
    }
    EXPECT_EQ(red, 0u);
    EXPECT_EQ(summary.histogram[0][0], summary.histogram[0][31]);
    // Half of the 256 x 192 thumbnail is 24576 pixels, so a count above 100000 cannot come from
    // the thumbnail alone.
    EXPECT_GT(summary.histogram[0][0], 100000u);
}

TEST(ReportSummaryOfBitmap, GrayCountsForEveryChannelAndOtherFormatsAreRefused)
{
    // Five gray bytes in a row of 8, so the summary also has to step over row padding.
    BitmapBuffer gray(5, 1, 8, IMAGE_FORMAT_GRAY8, 0, 0, nullptr, false);
    unsigned char* row = gray.Lock(0, 1);
    for (int x = 0; x < 5; ++x)
    {
        row[x] = static_cast<unsigned char>(x * 60);
    }
    gray.Unlock(row);
    BitmapSummary summary;
    ASSERT_TRUE(SummarizeBitmap(gray, 256, summary));
    for (int k = 0; k < 3; ++k)
    {
        // The values 0, 60, 120, 180 and 240 average 120, and the gray value counts once in each
        // of the three channels.
        EXPECT_DOUBLE_EQ(summary.means[k], 120);
        EXPECT_EQ(summary.histogram[k][240 / 8], 1u);
    }
    // The helper reads three bytes a pixel, so this also shows that a gray bitmap gets a colour
    // thumbnail.
    EXPECT_EQ(ThumbnailPixel(*summary.thumbnail, 3, 0), (std::array<int, 3>{180, 180, 180}));

    BitmapBuffer other(4, 4, 16, IMAGE_FORMAT_XRGB32, 0, 0, nullptr, false);
    BitmapSummary refused;
    EXPECT_FALSE(SummarizeBitmap(other, 256, refused));
}

TEST(ReportSummaryOfBitmap, AlphaIsAveragedLikeTheColours)
{
    // Opaque left half, clear right half, and a column of 128 between.
    const BitmapPtr bitmap = MakeBitmap(1024, 512,
                                        [](std::uint32_t, std::uint32_t) {
                                            return std::array<int, 3>{9, 9, 9};
                                        });
    // One byte for each pixel with no padding between rows, unlike the bitmap's own rows.
    std::vector<unsigned char> alpha(1024 * 512);
    for (std::size_t i = 0; i < alpha.size(); ++i)
    {
        const std::size_t x = i % 1024;
        alpha[i] = x < 512 ? 255 : 0;
    }
    BitmapSummary summary;
    ASSERT_TRUE(SummarizeBitmap(*bitmap, 256, summary, alpha.data()));
    ASSERT_EQ(summary.alpha.size(), 256u * 128u);
    // Thumbnail column 5 covers source columns 20 to 23, well inside the opaque half; column 250
    // covers 1000 to 1003 in the clear half.
    EXPECT_EQ(summary.alpha[10 * 256 + 5], 255);
    EXPECT_EQ(summary.alpha[10 * 256 + 250], 0);
    BitmapSummary opaque;
    ASSERT_TRUE(SummarizeBitmap(*bitmap, 256, opaque));
    // Without an alpha plane the result stays empty, which is how callers tell an opaque image.
    EXPECT_TRUE(opaque.alpha.empty());
}

TEST(ReportSummaryOfBitmap, PreviewTakesTheCentrePixelOfEachArea)
{
    // Columns of 10 levels each, rows of 1: a 4000 x 3000 bitmap at 1000
    // pixels takes the centre of each 4 x 4 area, (4x + 2, 4y + 2).
    const BitmapPtr bitmap =
        MakeBitmap(4000, 3000,
                   [](std::uint32_t x, std::uint32_t y) {
                       return std::array<int, 3>{int(x % 250), int(y % 250), 3};
                   });
    std::vector<unsigned char> alpha(4000 * 3000);
    for (std::size_t i = 0; i < alpha.size(); ++i)
    {
        // Depends on the column alone and reaches at most 3999 / 16 = 249, so it fits in a byte.
        alpha[i] = static_cast<unsigned char>(i % 4000 / 16);
    }
    BitmapSummary preview;
    ASSERT_TRUE(PreviewBitmap(*bitmap, 1000, preview, alpha.data()));
    // The summary keeps the source's size; the thumbnail carries the reduced one.
    EXPECT_EQ(preview.width, 4000u);
    ASSERT_EQ(preview.thumbnail->width, 1000u);
    ASSERT_EQ(preview.thumbnail->height, 750u);
    EXPECT_EQ(ThumbnailPixel(*preview.thumbnail, 0, 0), (std::array<int, 3>{2, 2, 3}));
    // The centre for (100, 70) is source pixel (402, 282), and 402 % 250 = 152 and 282 % 250 = 32.
    EXPECT_EQ(ThumbnailPixel(*preview.thumbnail, 100, 70), (std::array<int, 3>{152, 32, 3}));
    // Alpha comes from the same source column as the colour, 402, which gives 25.
    EXPECT_EQ(preview.alpha[70 * 1000 + 100], 402 / 16);
}

TEST(ReportThumbnailView, OrientationTurnsThumbnailAlphaAndSizes)
{
    // Stored 3 x 2; orientation 6 shows it turned a quarter clockwise, so
    // the displayed (x, y) is the stored (y, height - 1 - x).
    const BitmapPtr bitmap = MakeBitmap(3, 2,
                                        [](std::uint32_t x, std::uint32_t y) {
                                            // Red holds the stored column and green the stored
                                            // row, both times 10, so a pixel tells where it came
                                            // from.
                                            return std::array<int, 3>{int(10 * x), int(10 * y), 0};
                                        });
    const std::vector<unsigned char> alpha{1, 2, 3, 4, 5, 6};
    const struct
    {
        int orientation;
        std::uint32_t width, height;
        std::uint32_t x, y;   // displayed
        std::uint32_t sx, sy; // stored
    } cases[] = {
        {1, 3, 2, 2, 0, 2, 0}, {3, 3, 2, 0, 0, 2, 1}, {6, 2, 3, 0, 0, 0, 1},
        {6, 2, 3, 1, 2, 2, 0}, {8, 2, 3, 0, 0, 2, 0},
    };
    // For orientation 6 the displayed (1, 2) comes from stored (2, 2 - 1 - 1) = (2, 0).
    // Orientation 8 turns the other way, so its (0, 0) comes from stored (2, 0).
    for (const auto& c : cases)
    {
        // Made anew for each case because ShowAsDisplayed changes the summary in place, and a
        // second turn would add to the first.
        BitmapSummary summary;
        ASSERT_TRUE(SummarizeBitmap(*bitmap, 256, summary, alpha.data()));
        ShowAsDisplayed(summary, c.orientation, std::string());
        EXPECT_EQ(summary.width, c.width) << c.orientation;
        EXPECT_EQ(summary.height, c.height) << c.orientation;
        ASSERT_EQ(summary.thumbnail->width, c.width) << c.orientation;
        EXPECT_EQ(ThumbnailPixel(*summary.thumbnail, c.x, c.y),
                  (std::array<int, 3>{int(10 * c.sx), int(10 * c.sy), 0}))
            << c.orientation;
        // The left index uses the displayed width and the right one the stored width of 3.
        // Displayed (1, 2) at width 2 is index 5 and must hold the stored index 2, the value 3.
        EXPECT_EQ(summary.alpha[c.y * c.width + c.x], alpha[c.sy * 3 + c.sx]) << c.orientation;
    }
}

TEST(ReportThumbnailView, ProfilesThatCannotBeUsedKeepTheStoredValues)
{
    const BitmapPtr bitmap = MakeBitmap(2, 2,
                                        [](std::uint32_t, std::uint32_t) {
                                            return std::array<int, 3>{200, 100, 50};
                                        });
    // One string is shorter than the 128-byte ICC header; the other is long enough for a header
    // but holds nothing valid.
    for (const std::string& icc : {std::string("not a profile"), std::string(200, '\0')})
    {
        BitmapSummary summary;
        ASSERT_TRUE(SummarizeBitmap(*bitmap, 256, summary));
        // Orientation 1 leaves the pixels in place, so a changed colour could come only from the
        // profile.
        ShowAsDisplayed(summary, 1, icc);
        EXPECT_EQ(ThumbnailPixel(*summary.thumbnail, 1, 1), (std::array<int, 3>{200, 100, 50}));
    }
}
} // namespace
