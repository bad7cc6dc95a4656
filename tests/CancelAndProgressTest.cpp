// The cancellation test and the throttled progress reporter.
#include "OutputStuff.h"

#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using boost::posix_time::ptime;

using test_support::CancelEvent;
using test_support::LogCapture;
using test_support::ScriptHost;
using Strings = std::vector<std::string>;

TEST(CanceledTest, NoEventMeansNoCancellation)
{
    LogCapture log(kLogLevelDebug);
    EXPECT_FALSE(Canceled());
    EXPECT_TRUE(log.Records().empty());
}

TEST(CanceledTest, ConsumesOneSignalAndLogsIt)
{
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
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(10000, records[0].level);
        EXPECT_EQ("Canceled() :Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(_getpid()),
                  records[0].text);
    }
}

TEST(CanceledTest, AnotherProcessesEventIsNotSeen)
{
    const std::string other = "Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(_getpid() + 1);
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, other.c_str());
    ASSERT_NE(nullptr, event);
    EXPECT_FALSE(Canceled());
    CloseHandle(event);
}

// A clock the test moves by hand.
ptime g_now(boost::gregorian::date(2026, 1, 1));
ptime FakeClock()
{
    return g_now;
}

class ProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetProgressState() = ProgressState{};
        GetProgressState().clock = &FakeClock;
    }
    void Advance(long milliseconds) { g_now += boost::posix_time::milliseconds(milliseconds); }
    bool Report(const char* name, int value) { return ReportProgress(host.L(), name, value); }
    ScriptHost host;
};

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

TEST_F(ProgressTest, LastValueIsSharedByBothNames)
{
    Report("ColorCorrection", 0);
    Advance(3000);
    Report("GetAutoColor", 0);
    EXPECT_EQ(Strings{"ColorCorrection:%0"}, host.messages);
}

TEST_F(ProgressTest, FirstReportOfMinusOneIsNotSent)
{
    EXPECT_TRUE(Report("GetAutoColor", -1));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(ProgressTest, CancellationSendsNothingAndRemembersNothing)
{
    CancelEvent event;
    Report("ColorCorrection", 4);
    event.Set();
    EXPECT_FALSE(Report("ColorCorrection", 6));
    EXPECT_TRUE(Report("ColorCorrection", 4)) << "compared with the 4 sent before";
    EXPECT_EQ(Strings{"ColorCorrection:%4"}, host.messages);
}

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
    host.onMessage = [this](const std::string&) { Advance(5000); };
    Report("ColorCorrection", 1); // CallBack takes 5 s
    Advance(9000);
    Report("ColorCorrection", 1);
    EXPECT_EQ(1u, host.messages.size());
}
} // namespace
