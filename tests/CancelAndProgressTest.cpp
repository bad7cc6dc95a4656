// The cancellation test and the throttled progress reporter.
#include "OutputStuff.h"

#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <sstream>
#include <string>

namespace
{
using boost::posix_time::ptime;

using test_support::CancelEvent;
using test_support::LogCapture;
using test_support::ScriptHost;
using Strings = std::vector<std::string>;

// Without an event the answer is a silent no: not even a debug record is written.
TEST(CanceledTest, NoEventMeansNoCancellation)
{
    LogCapture log(kLogLevelDebug);
    EXPECT_FALSE(Canceled());
    EXPECT_TRUE(log.Records().empty());
}

TEST(CanceledTest, ConsumesOneSignalAndLogsIt)
{
    // A successful wait resets an auto-reset event by itself, but a manual-reset one stays set
    // until it is reset explicitly. Running both shows that Canceled consumes the signal either
    // way.
    for (bool manualReset : {true, false})
    {
        CancelEvent event(manualReset);
        LogCapture log(kLogLevelDebug);
        EXPECT_FALSE(Canceled());
        event.Set();
        EXPECT_TRUE(Canceled());
        EXPECT_FALSE(event.IsSet()) << "the signal is reset";
        EXPECT_FALSE(Canceled());
        const auto records = log.Records();
        // Three calls leave one record, so only the call that found the signal logs.
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(10000, records[0].level);
        EXPECT_EQ("Canceled() :Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(_getpid()),
                  records[0].text);
    }
}

TEST(CanceledTest, AnotherProcessesEventIsNotSeen)
{
    // The event is created already signalled under the next process id. Were the name matched
    // without the id, Canceled would return true here.
    const std::string other = "Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(_getpid() + 1);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, other.c_str());
    ASSERT_NE(nullptr, event);
    EXPECT_FALSE(Canceled());
    CloseHandle(event);
}

// A clock the test moves by hand.
ptime g_now(boost::gregorian::date(2026, 1, 1));
// Time moves only through Advance and is never put back between tests, so the tests can rely on
// differences but not on the date itself.
ptime FakeClock()
{
    return g_now;
}

class ProgressTest : public ::testing::Test
{
protected:
    // The progress state is shared by the whole program, so each test replaces it; otherwise the
    // last value and time of an earlier test would decide what is sent here.
    void SetUp() override
    {
        GetProgressState() = ProgressState{};
        GetProgressState().clock = &FakeClock;
    }
    void Advance(long milliseconds) { g_now += boost::posix_time::milliseconds(milliseconds); }
    bool Report(const char* name, int value) { return ReportProgress(host.L(), name, value); }
    ScriptHost host;
};

// The clock stands still throughout, so nothing but the change of value lets these through. A fall
// from 50 to 3 and a negative value count as changes like a rise.
TEST_F(ProgressTest, ChangedValuesAreSentAtOnce)
{
    EXPECT_TRUE(Report("ColorCorrection", 0));
    EXPECT_TRUE(Report("ColorCorrection", 37));
    EXPECT_TRUE(Report("GetAutoColor", 50));
    EXPECT_TRUE(Report("GetAutoColor", 3));
    EXPECT_TRUE(Report("GetAutoColor", -7));
    EXPECT_EQ((Strings{"ColorCorrection:%0", "ColorCorrection:%37", "GetAutoColor:%50",
                       "GetAutoColor:%3", "GetAutoColor:%-7"}),
              host.messages);
}

// The elapsed time is cut to whole seconds: 9.5 s count as 9 and hold the value back, and 500 ms
// more make 10 and send it. A held report still returns true, since false means cancelled.
TEST_F(ProgressTest, UnchangedValueWaitsTenWholeSeconds)
{
    EXPECT_TRUE(Report("ColorCorrection", 0));
    Advance(400);
    EXPECT_TRUE(Report("ColorCorrection", 0));
    EXPECT_TRUE(Report("ColorCorrection", 0));
    EXPECT_EQ(1u, host.messages.size());

    EXPECT_TRUE(Report("ColorCorrection", 5));
    Advance(9500);
    EXPECT_TRUE(Report("ColorCorrection", 5));
    EXPECT_EQ(2u, host.messages.size()) << "9.5 s are 9 whole seconds";
    Advance(500);
    EXPECT_TRUE(Report("ColorCorrection", 5));
    EXPECT_EQ((Strings{"ColorCorrection:%0", "ColorCorrection:%5", "ColorCorrection:%5"}),
              host.messages);
}

// Only the value is compared, not the name, so the second name's 0 counts as a repeat of the first
// one's and is held after 3 s.
TEST_F(ProgressTest, LastValueIsSharedByBothNames)
{
    Report("ColorCorrection", 0);
    Advance(3000);
    Report("GetAutoColor", 0);
    EXPECT_EQ(Strings{"ColorCorrection:%0"}, host.messages);
}

// In a fresh state -1 counts as unchanged, so the call succeeds without a message.
TEST_F(ProgressTest, FirstReportOfMinusOneIsNotSent)
{
    EXPECT_TRUE(Report("GetAutoColor", -1));
    EXPECT_TRUE(host.messages.empty());
}

// Had the cancelled 6 been remembered, the following 4 would be a change and go out a second time.
// The cancelled call also uses up the signal, which is why the next one returns true.
TEST_F(ProgressTest, CancellationSendsNothingAndRemembersNothing)
{
    CancelEvent event;
    Report("ColorCorrection", 4);
    event.Set();
    EXPECT_FALSE(Report("ColorCorrection", 6));
    EXPECT_TRUE(Report("ColorCorrection", 4)) << "compared with the 4 sent before";
    EXPECT_EQ(Strings{"ColorCorrection:%4"}, host.messages);
}

// With the first message at 0 s, the clock goes to -60 s, where the elapsed time is negative, then
// to 9 s, and both reports are held. At 10 s the value is sent again. A changed value goes out
// even right after the clock is set back.
TEST_F(ProgressTest, ClockSetBackHoldsUnchangedValues)
{
    Report("ColorCorrection", 8);
    Advance(-60000);
    Report("ColorCorrection", 8);
    Advance(69000);
    Report("ColorCorrection", 8);
    EXPECT_EQ(1u, host.messages.size());
    Advance(1000);
    Report("ColorCorrection", 8);
    Advance(-60000);
    Report("ColorCorrection", 9);
    EXPECT_EQ((Strings{"ColorCorrection:%8", "ColorCorrection:%8", "ColorCorrection:%9"}),
              host.messages);
}

TEST_F(ProgressTest, IntervalCountsFromTheEndOfCallBack)
{
    // The message starts at 0 s and CallBack ends at 5 s, so the second report comes at 14 s.
    // Counted from the start it would be due; counted from the end only 9 s have passed and it is
    // held.
    host.onMessage = [this](const std::string&) { Advance(5000); };
    Report("ColorCorrection", 1); // CallBack takes 5 s
    Advance(9000);
    Report("ColorCorrection", 1);
    EXPECT_EQ(1u, host.messages.size());
}
// A progress message too long for CallBack is reported as such and not
// sent, however long its name.
TEST_F(ProgressTest, OverlongMessagesAreReportedAndNotSent)
{
    // The boundary lies between messages of 1987 and 1988 characters. A name of 2500 is reported
    // twice, and an overlong message still returns true, as it is no cancellation.
    struct Case
    {
        std::size_t nameLength; // the message is 3 longer: ":%5"
        std::size_t reports;
    } cases[] = {{1984, 0}, {1985, 1}, {2500, 2}};
    int value = 5;
    for (const Case& c : cases)
    {
        host.messages.clear();
        const std::string name(c.nameLength, 'n');
        testing::internal::CaptureStderr();
        // The value grows to 6, 7 and 8: each one is new, so the throttle never holds it, and each
        // has one digit, so the message stays 3 longer than the name.
        EXPECT_TRUE(Report(name.c_str(), ++value));
        std::string expected;
        for (std::size_t i = 0; i < c.reports; ++i)
        {
            expected += "Error:String too long\n";
        }
        EXPECT_EQ(expected, testing::internal::GetCapturedStderr()) << c.nameLength;
        EXPECT_EQ(c.reports == 0 ? Strings{name + ":%" + std::to_string(value)} : Strings{},
                  host.messages);
    }
}

// Digits grouped by the global locale, as a string stream groups them.
struct GroupedThousands : std::numpunct<char>
{
    char do_thousands_sep() const override { return ','; }
    // Groups of three digits, so 1234567 becomes 1,234,567.
    std::string do_grouping() const override { return "\3"; }
};

// Numbers in the cancel event's name and in progress messages are formed
// as a string stream with the global locale forms them.
TEST(DecimalTextTest, AsAStringStreamFormsThem)
{
    for (const bool grouped : {false, true})
    {
        // The new locale takes over the facet and deletes it with its last copy, so there is no
        // delete here.
        const std::locale previous =
            std::locale::global(grouped ? std::locale(std::locale::classic(), new GroupedThousands)
                                        : std::locale::classic());
        for (const long value : {0L, 7L, -1L, 1234567L, long(INT_MIN), long(INT_MAX)})
        {
            // A stream takes the global locale when it is constructed, so it has to be made after
            // the switch above.
            std::ostringstream stream;
            stream << "x" << value;
            MessageBuffer text = "x";
            AppendDecimal(text, value);
            EXPECT_EQ(stream.str(), std::string(text)) << grouped;
        }
        // The process id is grouped as well: 12345 would appear as 12,345 in the event's name.
        std::ostringstream name;
        name << "Local\\ZOVAZEDI_CANCELED_EVENT_" << _getpid();
        EXPECT_EQ(name.str(), CancelEventName());
        // The checks above are EXPECT and not ASSERT, so a mismatch does not leave the function
        // before the global locale is restored for the other tests.
        std::locale::global(previous);
    }
}
} // namespace
