// How the pages of a large block of rows come into memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Blocks this large (32 MiB) are fresh zero mappings from calloc; smaller
// ones are left as the heap gives them.
constexpr std::size_t kLargeBlockFrom = std::size_t{32} << 20;

// Whether a virtio balloon's feature bits, as its sysfs "features" file
// gives them (one '0' or '1' per bit, bit 0 first), include free page
// reporting.
bool BalloonReportsFreePages(const char* features);

// For a block of kLargeBlockFrom bytes or more, just allocated and zero:
// asks for huge pages where the system has them and they pay (Linux), and
// with two threads or more faults its pages in now, shared among that many
// threads.
void PrepareLargeBlock(unsigned char* block, std::size_t size, unsigned threads);

// Faults in the pages of a large block that one writer fills from its start
// in order (a decoder), on a thread of its own and at most kLead bytes past
// what the writer has reached (and no more than it has reached), so that the
// writer seldom waits for a fresh page and a file whose data ends early
// commits little more than it fills.
// Nothing happens for fewer than two threads or a block below
// kLargeBlockFrom. The block's bytes are never changed.
class PagesAhead
{
public:
    static constexpr std::size_t kLead = std::size_t{8} << 20;
    static constexpr std::size_t kStep = std::size_t{2} << 20;

    PagesAhead(unsigned char* block, std::size_t size, unsigned threads);
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    // The writer has written everything before offset.
    void Reached(std::size_t offset);

private:
    void Run();

    unsigned char* const m_block;
    const std::size_t m_size;
    std::size_t m_told = 0; // the writer's own
    std::mutex m_mutex;
    std::condition_variable m_moved;
    std::size_t m_reached = 0;
    bool m_stop = false;
    std::thread m_thread;
};
