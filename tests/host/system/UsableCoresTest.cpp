// UsableCores: the process's affinity mask, capped by VUDAVAREZUR_CORES.
#include "UsableCores.h"
#include "SetCoresCap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

namespace
{
class UsableCoresTest : public ::testing::Test
{
protected:
    void TearDown() override { SetCoresCap(nullptr); }
};

TEST_F(UsableCoresTest, CapOnlyLowersTheCount)
{
    SetCoresCap(nullptr);
    const unsigned cores = UsableCores();
    ASSERT_GE(cores, 1u);
    struct Case
    {
        std::string cap;
        unsigned expected;
    };
    const Case cases[] = {
        {"1", 1},
        {std::to_string(cores), cores},
        {std::to_string(cores + 1), cores},
        {"4097", cores},
        // Anything but a positive whole number leaves the count alone.
        {"0", cores},
        {"", cores},
        {"-1", cores},
        {" 1", cores},
        {"1x", cores},
        {"one", cores},
        {"99999999999999999999999", cores},
    };
    for (const Case& c : cases)
    {
        SetCoresCap(c.cap.c_str());
        EXPECT_EQ(UsableCores(), c.expected) << "VUDAVAREZUR_CORES='" << c.cap << "'";
    }
}

#if defined(__linux__)
// The affinity mask is the count before any cap: one core of it gives 1,
// whatever the cap.
TEST_F(UsableCoresTest, FollowsTheAffinityMask)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved))
    {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    SetCoresCap(nullptr);
    const unsigned alone = UsableCores();
    SetCoresCap("8");
    const unsigned capped = UsableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(alone, 1u);
    EXPECT_EQ(capped, 1u);
    SetCoresCap(nullptr);
    EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}
#endif
} // namespace
