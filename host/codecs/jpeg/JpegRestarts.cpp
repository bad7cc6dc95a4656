/*
 * Splits a JPEG's MCU rows into bands that start on restart intervals, finds where a file's
 * header, restart markers and end lie, and runs work on the bands across threads. The layout
 * search reads the header first and scans the coded data from the offset that leaves. Renumbering
 * takes the next marker number and returns the one to go on with, so successive pieces can be
 * chained. The parsers refuse what they don't handle by returning false, and may by then have
 * filled part of the layout. The band runner shares just an index, a failure flag and a locked
 * message between its threads.
 */
#include "JpegRestarts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

namespace
{
constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kDnl = 0xDC;
constexpr unsigned char kRst0 = 0xD0;
constexpr unsigned kBandsPerThread = 3;

bool IsRestart(unsigned char code)
{
    return code >= kRst0 && code <= kRst0 + 7;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}
} // namespace

BandPlan PlanBands(const McuGrid& grid, std::uint32_t pixelWidth, unsigned interval,
                   unsigned threads, std::uint64_t minBandPixels)
{
    BandPlan plan;
    if (interval == 0 || grid.width == 0 || grid.rows == 0 || grid.height == 0 || threads < 2)
    {
        return plan;
    }
    // The fewest rows whose MCU count is a multiple of interval: for width 120 and interval 50 the
    // gcd is 10, so 5 rows hold 600 MCUs, or 12 intervals.
    plan.unitRows = interval / std::gcd(grid.width, interval);
    const std::uint64_t rowPixels = std::uint64_t{pixelWidth} * grid.height;
    // The larger of two minimums wins, then is rounded up to whole units. With 1920 pixels by 16 a
    // row, 68 rows, 4 threads, 5-row units and the default minimum, that is max(9, 6) = 9, so
    // bands of 10 rows and a count of 7, the last with 8.
    const std::uint64_t rows =
        std::max(CeilDiv(minBandPixels, rowPixels),
                 CeilDiv(grid.rows, std::uint64_t{threads} * kBandsPerThread));
    plan.bandRows = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(CeilDiv(rows, plan.unitRows) * plan.unitRows, grid.rows));
    plan.count = static_cast<std::uint32_t>(CeilDiv(grid.rows, plan.bandRows));
    return plan;
}

bool FindHeader(const unsigned char* data, std::size_t size, ScanLayout& layout)
{
    if (size < 4 || data[0] != 0xFF || data[1] != kSoi)
    {
        return false;
    }
    bool frame = false;
    std::size_t at = 2;
    for (;;)
    {
        if (at >= size || data[at] != 0xFF)
        {
            return false;
        }
        while (at < size && data[at] == 0xFF)
        {
            ++at;
        }
        if (at + 2 >= size)
        {
            return false;
        }
        const unsigned char code = data[at];
        // The length counts its own two bytes but not the code byte that at points to, hence the 1
        // added in the bounds check and in the step to the next segment.
        const std::size_t length = std::size_t{data[at + 1]} << 8 | data[at + 2];
        if (length < 2 || at + 1 + length > size)
        {
            return false;
        }
        if (code == 0xC0 || code == 0xC1)
        {
            // Precision, height, width, components.
            if (frame || length < 8)
            {
                return false;
            }
            frame = true;
            layout.heightAt = at + 4;
        }
        else if ((code >= 0xC2 && code <= 0xCF && code != 0xC4) || code == kDnl ||
                 IsRestart(code) || code == kSoi || code == kEoi || code == 0x01)
        {
            // Progressive, lossless or arithmetic frames, and markers
            // without a length.
            return false;
        }
        at += 1 + length;
        if (code == kSos)
        {
            layout.dataStart = at;
            // A scan header before any frame header is refused, as heightAt would not be set.
            return frame;
        }
    }
}

bool FindScanLayout(const unsigned char* data, std::size_t size, ScanLayout& layout)
{
    if (!FindHeader(data, size, layout))
    {
        return false;
    }
    layout.restarts.clear();
    std::size_t at = layout.dataStart;
    for (;;)
    {
        const void* found = std::memchr(data + at, 0xFF, size - at);
        if (found == nullptr)
        {
            return false;
        }
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
        if (at + 1 >= size)
        {
            return false;
        }
        const unsigned char code = data[at + 1];
        if (code == 0x00)
        {
            at += 2;
        }
        else if (code == 0xFF)
        {
            ++at; // a fill byte
        }
        else if (IsRestart(code) && code == kRst0 + layout.restarts.size() % 8)
        {
            layout.restarts.push_back(at);
            at += 2;
        }
        else if (code == kEoi)
        {
            layout.dataEnd = at;
            return true;
        }
        else
        {
            return false;
        }
    }
}

unsigned RenumberRestarts(unsigned char* data, std::size_t size, unsigned next)
{
    std::size_t at = 0;
    while (at + 1 < size)
    {
        // The search leaves out the last byte, so the code after a found 0xFF can be read.
        void* found = std::memchr(data + at, 0xFF, size - at - 1);
        if (found == nullptr)
        {
            break;
        }
        at = static_cast<std::size_t>(static_cast<unsigned char*>(found) - data);
        if (IsRestart(data[at + 1]))
        {
            data[at + 1] = static_cast<unsigned char>(kRst0 + next % 8);
            ++next;
            at += 2;
        }
        else
        {
            // After a double 0xFF only one byte is passed, since the second may begin a marker.
            at += data[at + 1] == 0xFF ? 1 : 2;
        }
    }
    return next % 8;
}

void PutHeight(unsigned char* at, std::uint32_t height)
{
    // Big-endian, 16 bits: 1080 is written as 0x04 0x38.
    at[0] = static_cast<unsigned char>(height >> 8);
    at[1] = static_cast<unsigned char>(height & 0xFF);
}

bool RunBands(std::uint32_t count, unsigned threads, const BandWork& work, std::string& failure)
{
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    auto fail = [&](const std::string& message)
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Tested under the lock, so the first failure reported keeps its message, whichever band
        // it came from.
        if (!failed)
        {
            failure = message;
        }
        failed = true;
    };
    auto run = [&]()
    {
        std::vector<unsigned char> scratch;
        // The atomic increment hands each index to one thread; bands already running when another
        // fails still finish.
        for (std::uint32_t i = next++; i < count && !failed; i = next++)
        {
            std::string message;
            try
            {
                if (!work(i, scratch, message))
                {
                    fail(message);
                }
            }
            catch (const std::exception& e)
            {
                // An exception leaving a thread's function would end the process, so it becomes a
                // failure here.
                fail(e.what());
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < count; ++t)
    {
        try
        {
            pool.emplace_back(run);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads do the work
        }
    }
    run();
    // The threads use this function's locals by reference, so all must end before it returns.
    for (std::thread& t : pool)
    {
        t.join();
    }
    return !failed;
}
