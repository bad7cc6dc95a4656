#include "LargeBlockPages.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_MSC_VER)
#include <intrin.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <string>
#endif

namespace
{
constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Each thread faults in at least this much; no more threads than this.
constexpr std::size_t kPartFrom = std::size_t{16} << 20;
constexpr unsigned kMostThreads = 8;

#if defined(__linux__)
// Where a virtio balloon reports free memory to the hypervisor, the kernel
// reports free blocks of huge page size, which the hypervisor takes back;
// a fresh huge page is then one it must back again, and small pages come
// from smaller free blocks it never took. Measured on such a machine, 72 MiB
// after two idle seconds: 80 to 140 ms in huge pages, a steady 20 ms in
// small ones (in huge pages 1.5 ms when the memory was freed just before).
bool HypervisorTakesFreeHugePages()
{
    const char* const drivers = "/sys/bus/virtio/drivers/virtio_balloon";
    DIR* folder = opendir(drivers);
    if (folder == nullptr)
    {
        return false;
    }
    bool reports = false;
    while (const dirent* entry = readdir(folder))
    {
        if (std::strncmp(entry->d_name, "virtio", 6) != 0)
        {
            continue;
        }
        const std::string path = std::string(drivers) + "/" + entry->d_name + "/features";
        std::ifstream file(path);
        std::string features;
        if (std::getline(file, features) && BalloonReportsFreePages(features.c_str()))
        {
            reports = true;
        }
    }
    closedir(folder);
    return reports;
}

// Huge pages on the 2 MiB-aligned part of the block turn the some 18,000
// first-touch faults of a 24 MP bitmap into about 35, unless the hypervisor
// takes free huge pages back.
void AdviseHugePages(unsigned char* block, std::size_t size)
{
    static const bool worthIt = !HypervisorTakesFreeHugePages();
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (worthIt && end > first)
    {
        // A hint; where the system has no huge pages nothing changes.
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}
#else
void AdviseHugePages(unsigned char*, std::size_t) {}
#endif

// Faults in every page that holds a byte of [from, from + size), without
// changing a byte, so that other threads may be writing there meanwhile
// (neighbouring parts share their boundary pages).
void FaultIn(unsigned char* from, std::size_t size)
{
    if (size == 0)
    {
        return;
    }
    const auto first = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t start = first & ~(kPage - 1);
    const std::uintptr_t end = (first + size + kPage - 1) & ~(kPage - 1);
#if defined(MADV_POPULATE_WRITE)
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0)
    {
        return;
    }
#endif
    // Elsewhere (and before Linux 5.14) a compare-and-swap of each page's
    // first byte, zero for zero: a write access whether or not it swaps,
    // that changes nothing. (A read first would map the shared zero page
    // and make the write a second fault, with a flush of every thread's
    // view of the page: three to four times slower.)
    for (std::uintptr_t page = start; page < end; page += kPage)
    {
        auto* byte = reinterpret_cast<char*>(std::max(page, first));
#if defined(_MSC_VER)
        _InterlockedCompareExchange8(byte, 0, 0);
#else
        char zero = 0;
        __atomic_compare_exchange_n(byte, &zero, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
#endif
    }
}
} // namespace

bool BalloonReportsFreePages(const char* features)
{
    // Bit 5 of a virtio balloon: VIRTIO_BALLOON_F_REPORTING.
    constexpr std::size_t kReporting = 5;
    for (std::size_t bit = 0; features[bit] == '0' || features[bit] == '1'; ++bit)
    {
        if (bit == kReporting)
        {
            return features[bit] == '1';
        }
    }
    return false;
}

// A fresh page costs the kernel a clear (a huge page 2 MiB of it), and on a
// machine whose free memory was handed back to a hypervisor, or must first
// be compacted, much more. The one thread that would write the block first
// (the code filling its rows) waited for every page in turn; shared among
// the cores the process may use, that wait shrinks.
void PrepareLargeBlock(unsigned char* block, std::size_t size, unsigned threads)
{
    AdviseHugePages(block, size);
    const auto bySize =
        static_cast<unsigned>(std::min<std::size_t>(size / kPartFrom, kMostThreads));
    const unsigned parts = std::min(threads, bySize);
    if (parts < 2)
    {
        return; // one thread would only move the same wait earlier
    }
    const std::size_t part = (size / parts + kHugePage - 1) & ~(kHugePage - 1);
    const auto faultPart = [block, size, part](unsigned index)
    {
        const std::size_t from = index * part;
        if (from < size)
        {
            FaultIn(block + from, std::min(part, size - from));
        }
    };
    std::vector<std::thread> helpers;
    unsigned index = 1;
    try
    {
        for (; index < parts; ++index)
        {
            helpers.emplace_back(faultPart, index);
        }
    }
    catch (const std::system_error&)
    {
        // No more threads: this one does the rest.
    }
    for (unsigned rest = index; rest < parts; ++rest)
    {
        faultPart(rest);
    }
    faultPart(0);
    for (std::thread& helper : helpers)
    {
        helper.join();
    }
}

PagesAhead::PagesAhead(unsigned char* block, std::size_t size, unsigned threads)
    : m_block(block), m_size(size)
{
    if (threads < 2 || size < kLargeBlockFrom)
    {
        return;
    }
    try
    {
        m_thread = std::thread([this] { Run(); });
    }
    catch (const std::system_error&)
    {
        // No thread: the writer faults its pages in itself.
    }
}

PagesAhead::~PagesAhead()
{
    if (m_thread.joinable())
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_moved.notify_one();
        m_thread.join();
    }
}

void PagesAhead::Reached(std::size_t offset)
{
    // Told once a step, not once a row.
    if (!m_thread.joinable() || offset < m_told + kStep)
    {
        return;
    }
    m_told = offset;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_reached = offset;
    }
    m_moved.notify_one();
}

void PagesAhead::Run()
{
    // Never further ahead than the writer has come, so a file with no data
    // commits nothing and one cut short at most twice what it filled.
    const auto target = [this] { return std::min(m_size, m_reached + std::min(kLead, m_reached)); };
    std::size_t faulted = 0;
    while (faulted < m_size)
    {
        std::size_t until = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_moved.wait(lock, [&] { return m_stop || faulted < target(); });
            if (m_stop)
            {
                return;
            }
            until = target();
        }
        for (; faulted < until; faulted = std::min(until, faulted + kStep))
        {
            FaultIn(m_block + faulted, std::min(until, faulted + kStep) - faulted);
        }
    }
}
