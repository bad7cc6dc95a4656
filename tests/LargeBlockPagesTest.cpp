#include "LargeBlockPages.h"

#include <gtest/gtest.h>

// The feature bits come as sysfs writes them: one character per bit, bit 0
// first; free page reporting is bit 5.
TEST(LargeBlockPagesTest, BalloonReportsFreePagesReadsBitFive)
{
    struct Case
    {
        const char* features;
        bool reports;
    };
    const Case cases[] = {
        {"0110010100000000000000000000000010000000000000000000000000000000", true},
        {"0110000100000000000000000000000010000000000000000000000000000000", false},
        {"000001", true},
        {"111110", false},
        {"00000", false}, // too short to say
        {"", false},
        {"00x001", false}, // not a bit string
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.reports, BalloonReportsFreePages(c.features)) << c.features;
    }
}
