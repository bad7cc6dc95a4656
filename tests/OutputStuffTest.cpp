// Host messaging: bounded texts, CallBack statuses, error reports.
#include "OutputStuff.h"

#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace
{
using test_support::LogCapture;
using test_support::ScriptHost;
using Strings = std::vector<std::string>;

// The result is the length the whole text would have had, so 2000 or more means it was cut. With
// 1990 characters present, ten more give 2000, but only nine are stored because the last byte is
// kept for the NUL.
TEST(AppendBoundedTest, AppendsWhatFitsAndReportsTheFullLength)
{
    struct Case
    {
        std::size_t existing;
        const char* text;
        unsigned result;
        std::size_t lengthAfter;
    } cases[] = {
        {0, "abc", 3, 3},         {10, "", 10, 10},
        {1998, "')", 2000, 1999}, // only the quote fits
        {1999, "x", 2000, 1999},  {1990, "0123456789", 2000, 1999},
    };
    for (const Case& c : cases)
    {
        MessageBuffer buffer = "";
        std::memset(buffer, 'a', c.existing);
        buffer[c.existing] = '\0';
        EXPECT_EQ(c.result, AppendBounded(buffer, c.text));
        EXPECT_EQ(c.lengthAfter, std::strlen(buffer));
    }
    // A buffer without a NUL counts as 2000 characters long, so three more are reported as 2003
    // and the buffer is left alone.
    MessageBuffer full;
    std::memset(full, 'a', sizeof full);
    EXPECT_EQ(2003u, AppendBounded(full, "xyz"));
    EXPECT_EQ('a', full[1999]) << "no NUL found: nothing written";

    MessageBuffer quote = "";
    std::memset(quote, 'a', 1998);
    quote[1998] = '\0';
    // The quote takes index 1998 and the NUL index 1999, which leaves no room for the parenthesis.
    AppendBounded(quote, "')");
    EXPECT_EQ('\'', quote[1998]);
    EXPECT_EQ('\0', quote[1999]);
}

// Each status is the given name followed by a fixed suffix, so an empty name still sends ":OK".
TEST(CallBackTest, StatusTexts)
{
    ScriptHost host;
    CallBackOk(host.L(), "GetAutoColor");
    CallBackFail(host.L(), "ColorCorrection");
    CallBackNotRgb(host.L(), "GetAutoColor");
    CallBackFalse(host.L(), "ColorCorrection");
    CallBackOk(host.L(), "");
    EXPECT_EQ(
        (Strings{"GetAutoColor:OK", "ColorCorrection:FAIL",
                 "GetAutoColor:FAIL - Only RGB images supported.", "ColorCorrection:FALSE", ":OK"}),
        host.messages);
}

// Pasted unescaped between quotes in a script, the first text would end the string and set
// injected to true. The second checks that backslashes and both kinds of quote arrive unchanged.
TEST(CallBackTest, TextIsPassedAsDataNotCode)
{
    ScriptHost host;
    host.Run("injected = false");
    RunCallBack(host.L(), "x') injected = true --");
    RunCallBack(host.L(), "a\\b 'c' \"d\"");
    EXPECT_EQ((Strings{"x') injected = true --", "a\\b 'c' \"d\""}), host.messages);
    lua_getglobal(host.L(), "injected");
    EXPECT_FALSE(lua_toboolean(host.L(), -1));
}

TEST(CallBackTest, LongestMessageThatFitsIsSent)
{
    ScriptHost host;
    // 1987 characters plus the 12 of CallBack('') make 1999, the most a MessageBuffer holds
    // besides its NUL.
    const std::string longest(1987, 'm');
    testing::internal::CaptureStderr();
    RunCallBack(host.L(), longest.c_str());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(Strings{longest}, host.messages);
}

TEST(CallBackTest, TooLongMessagesAreReportedAndNotSent)
{
    // 1988 or 1989 characters cut the closing "')"; 1990 and more the text too.
    struct Case
    {
        std::size_t length;
        std::size_t reports;
    } cases[] = {{1988, 1}, {1989, 1}, {1990, 2}, {3000, 2}};
    // A new host for each case keeps the messages apart. The six reports pause for at least half a
    // second each, so this test takes three seconds or more.
    for (const Case& c : cases)
    {
        ScriptHost host;
        LogCapture log(kLogLevelError);
        const std::string message(c.length, 'm');
        testing::internal::CaptureStderr();
        RunCallBack(host.L(), message.c_str());
        std::string expected;
        // One report for each append that was cut: at 1990 characters the text is cut first, and
        // then the closing part finds no room either.
        for (std::size_t i = 0; i < c.reports; ++i)
        {
            expected += "Error:String too long\n";
        }
        EXPECT_EQ(expected, testing::internal::GetCapturedStderr()) << c.length;
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(c.reports, log.Records().size());
    }
}

// The shortened name is not sent in place of the full one: the host gets no message, and the
// console gets exactly two reports.
TEST(CallBackTest, OverlongNameIsCutAndNothingIsSent)
{
    ScriptHost host;
    const std::string name(2500, 'n');
    testing::internal::CaptureStderr();
    CallBackOk(host.L(), name.c_str());
    EXPECT_EQ("Error:String too long\nError:String too long\n",
              testing::internal::GetCapturedStderr());
    EXPECT_TRUE(host.messages.empty());
}

TEST(CallBackTest, MissingOrFailingCallBackIsIgnoredAndStackRestored)
{
    ScriptHost host;
    lua_State* L = host.L();
    // A marker below everything the calls push. It has to be the only value left after each round,
    // whatever CallBack did.
    lua_pushinteger(L, 42);
    // In turn: no function, one that raises an error, a value that cannot be called, and one whose
    // three results have to be discarded.
    for (const char* setup : {"CallBack = nil", "CallBack = function() error('boom') end",
                              "CallBack = 5", "CallBack = function(t) return 1, 2, 3 end"})
    {
        ASSERT_EQ("", host.Run(setup));
        testing::internal::CaptureStderr();
        CallBackOk(L, "GetAutoColor");
        RunCallBack(L, "text");
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << setup;
        ASSERT_EQ(1, lua_gettop(L)) << setup;
        EXPECT_EQ(42, lua_tointeger(L, -1));
    }
}

TEST(ReportErrorTest, WritesConsoleLineAndLogRecordThenPauses)
{
    LogCapture log(kLogLevelError);
    testing::internal::CaptureStderr();
    // A steady clock, so that a change of the system time cannot distort the measured pause.
    const auto start = std::chrono::steady_clock::now();
    ReportError("String too long");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ("Error:String too long\n", testing::internal::GetCapturedStderr());
    // ReportError blocks its caller for at least this long.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    const auto records = log.Records();
    ASSERT_EQ(1u, records.size());
    // 40000 is log4cplus's ERROR level. The record carries the console's text without the line
    // break.
    EXPECT_EQ(40000, records[0].level);
    EXPECT_EQ("Error:String too long", records[0].text);
    EXPECT_NE(std::string::npos, records[0].file.find("OutputStuff.h"));
}

// The log level filters the record only, not the console line. An empty text still gives the
// "Error:" prefix.
TEST(ReportErrorTest, DisabledErrorsStillReachTheConsole)
{
    LogCapture log(log4cplus::FATAL_LOG_LEVEL);
    testing::internal::CaptureStderr();
    ReportError("");
    EXPECT_EQ("Error:\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(log.Records().empty());
}
} // namespace
