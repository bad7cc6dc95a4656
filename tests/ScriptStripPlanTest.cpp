// Both script functions walk a bitmap in the same strips and report the same
// progress values; each height runs in a process of its own, since the
// progress reporter's memory is process-wide.
#include "ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace
{
using test_support::LockRecorder;
using test_support::PluginHost;
using Range = LockRecorder::Range;

// A Range is the first row and the row count. The closing strip sends no progress text, so
// progressCount is one less than strips.
struct PlanCase
{
    unsigned height;
    std::size_t strips; // locks of the source, closing strip included
    Range firstStrip;
    Range closingStrip;
    std::vector<int> firstProgress;
    std::size_t progressCount;
    int lastProgress;
};

// The test library finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlanCase.
void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << "height " << c.height;
}

// Up to 399 rows, a plan is one strip with all rows and a closing strip of none. From 400 on, the
// strip height equals height / 50 rounded down, and the closing strip takes what is left: 449 rows
// give 56 strips of 8 and one of 1, 1010 rows give 50 of 20 and one of 10.
const PlanCase kPlans[] = {
    {1, 2, {0, 1}, {1, 0}, {0}, 1, 0},
    {399, 2, {0, 399}, {399, 0}, {0}, 1, 0},
    {400, 50, {0, 8}, {392, 8}, {0, 2, 4}, 49, 96},
    {449, 57, {0, 8}, {448, 1}, {0, 1, 3}, 56, 97},
    {1000, 50, {0, 20}, {980, 20}, {0, 2, 4}, 49, 96},
    {1010, 51, {0, 20}, {1000, 10}, {0, 1, 3}, 50, 97},
};

class StripPlanTest : public ::testing::TestWithParam<std::tuple<PlanCase, std::string>>
{
};

TEST_P(StripPlanTest, StripsAndProgress)
{
    const PlanCase& plan = std::get<0>(GetParam());
    const std::string function = std::get<1>(GetParam());
    PluginHost host;
    BitmapBuffer* source = PluginHost::NewRgb(2, plan.height, 1, 2, 3);
    host.PushBitmap(source);
    lua_setglobal(host.L(), "source");
    // Recording starts after NewRgb has done its own Lock to fill the rows, so ranges holds only
    // the locks of the call.
    LockRecorder locks(source);
    const std::string call = function == "ColorCorrection"
                                 ? "result = ColorCorrection(source, {0, 0, 0})"
                                 : "result = GetAutoColor(source)";
    ASSERT_EQ("", host.Run(call));

    // A fatal check, since front and back below need a list that is not empty.
    ASSERT_EQ(plan.strips, locks.ranges.size());
    EXPECT_EQ(plan.firstStrip, locks.ranges.front());
    EXPECT_EQ(plan.closingStrip, locks.ranges.back());
    unsigned next = 0;
    for (const Range& r : locks.ranges)
    {
        EXPECT_EQ(next, r.first) << "strips follow each other";
        next += r.count;
    }
    EXPECT_EQ(plan.height, next) << "every row once";

    const std::vector<int> progress = host.Progress();
    // Also fatal, as the loops below index progress and ranges side by side.
    ASSERT_EQ(plan.progressCount, progress.size());
    for (std::size_t i = 0; i < plan.firstProgress.size(); ++i)
    {
        EXPECT_EQ(plan.firstProgress[i], progress[i]);
    }
    EXPECT_EQ(plan.lastProgress, progress.back());
    for (std::size_t i = 0; i < progress.size(); ++i)
    {
        const unsigned row = locks.ranges[i].first;
        // Message i announces lock i, with the percentage cut to an integer: row 440 of 449 is
        // 97.99 and is reported as 97.
        EXPECT_EQ(int(double(row) * 100.0 / plan.height), progress[i]) << "before row " << row;
    }
    EXPECT_EQ(std::vector<std::string>{function + ":OK"}, host.Statuses());
    EXPECT_EQ(host.messages.back(), function + ":OK") << "the status follows the last progress";
    lua_getglobal(host.L(), "result");
    EXPECT_FALSE(lua_isnil(host.L(), -1));
}

// Combine pairs each of the six heights with both functions, which holds them to the same plan.
INSTANTIATE_TEST_SUITE_P(Heights, StripPlanTest,
                         ::testing::Combine(::testing::ValuesIn(kPlans),
                                            ::testing::Values(std::string("ColorCorrection"),
                                                              std::string("GetAutoColor"))));
} // namespace
