#include "LargeBlockPages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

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

// The writer's bytes survive the helper's faults, written while it runs.
TEST(LargeBlockPagesTest, PagesAheadKeepsWhatTheWriterWrites)
{
    const std::size_t size = std::size_t{64} << 20;
    const std::unique_ptr<unsigned char, decltype(&std::free)> block(
        static_cast<unsigned char*>(std::calloc(size, 1)), &std::free);
    ASSERT_NE(nullptr, block);
    {
        PagesAhead ahead(block.get(), size, 2);
        for (std::size_t at = 0; at < size; at += 1024)
        {
            ahead.Reached(at);
            std::memset(block.get() + at, static_cast<int>(1 + at / 1024 % 251), 1024);
        }
    }
    for (std::size_t at = 0; at < size; at += 1024)
    {
        ASSERT_EQ(1 + at / 1024 % 251, block.get()[at]) << at;
        ASSERT_EQ(1 + at / 1024 % 251, block.get()[at + 1023]) << at;
    }
}

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
// A fresh block in small pages, none of them in memory yet.
struct FreshBlock
{
    explicit FreshBlock(std::size_t bytes) : size(bytes)
    {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(MAP_FAILED, p);
        madvise(p, size, MADV_NOHUGEPAGE);
        bytes_ = static_cast<unsigned char*>(p);
    }
    ~FreshBlock() { munmap(bytes_, size); }

    // Bytes of the block that are in memory.
    std::size_t Resident() const
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> flags(size / page);
        EXPECT_EQ(0, mincore(bytes_, size, flags.data()));
        std::size_t pages = 0;
        for (unsigned char f : flags)
        {
            pages += f & 1;
        }
        return pages * page;
    }

    // Waits (10 s at most) until at least bytes are in memory.
    bool ResidentReaches(std::size_t bytes) const
    {
        for (int i = 0; i < 1000 && Resident() < bytes; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Resident() >= bytes;
    }

    std::size_t size;
    unsigned char* bytes_ = nullptr;
};
} // namespace

// The helper runs ahead of the writer by its lead and no further, and not
// further than the writer has come, so a file whose data ends early (or
// never starts) commits little more than it fills.
TEST(LargeBlockPagesTest, PagesAheadStaysWithinItsLead)
{
    FreshBlock block(std::size_t{64} << 20);
    {
        PagesAhead ahead(block.bytes_, block.size, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(0u, block.Resident());

        ahead.Reached(std::size_t{3} << 20);
        ASSERT_TRUE(block.ResidentReaches(std::size_t{6} << 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(std::size_t{6} << 20, block.Resident());

        ahead.Reached(std::size_t{32} << 20);
        ASSERT_TRUE(block.ResidentReaches((std::size_t{32} << 20) + PagesAhead::kLead));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ((std::size_t{32} << 20) + PagesAhead::kLead, block.Resident());
    }
    EXPECT_EQ((std::size_t{32} << 20) + PagesAhead::kLead, block.Resident());
}

// One thread, or a small block: no helper, nothing faulted in.
TEST(LargeBlockPagesTest, PagesAheadNeedsTwoThreadsAndALargeBlock)
{
    for (const std::size_t size : {std::size_t{64} << 20, kLargeBlockFrom - 4096})
    {
        FreshBlock block(size);
        {
            PagesAhead ahead(block.bytes_, block.size, size < kLargeBlockFrom ? 8 : 1);
            ahead.Reached(size / 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(0u, block.Resident()) << size;
    }
}

#endif
