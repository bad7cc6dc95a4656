#include "RowBufferMemory.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kav
{
namespace
{
// Each block starts with a header that records how it was obtained; the
// buffer follows at a 64-byte boundary.
struct alignas(64) BlockHeader
{
    void* mapping;           // null for a heap block
    std::size_t mappedBytes; // the whole mapping
};

#if defined(__linux__)
// Huge pages are 2 MiB; the mapping is aligned to them so that all of the
// buffer can use them.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Smaller blocks stay on the heap, which hands freed ones out again without
// new page faults; larger ones it maps afresh every time anyway.
constexpr std::size_t kMappedFrom = std::size_t(32) << 20;
#endif
} // namespace

unsigned char* AllocateRowBuffer(std::size_t bytes)
{
    if (bytes > SIZE_MAX - sizeof(BlockHeader))
    {
        return nullptr;
    }
    const std::size_t total = bytes + sizeof(BlockHeader);
    void* block = nullptr;
    void* mapping = nullptr;
    std::size_t mapped = 0;
#if defined(__linux__)
    if (total >= kMappedFrom && total <= SIZE_MAX - kHugePage)
    {
        mapped = total + kHugePage;
        mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
        {
            return nullptr;
        }
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapping);
        block = reinterpret_cast<void*>((start + kHugePage - 1) & ~(kHugePage - 1));
        madvise(block, total, MADV_HUGEPAGE); // a hint; a refusal does not matter
    }
#endif
    if (block == nullptr)
    {
        block = ::operator new(total, std::align_val_t(alignof(BlockHeader)), std::nothrow);
        if (block == nullptr)
        {
            return nullptr;
        }
    }
    auto* header = static_cast<BlockHeader*>(block);
    header->mapping = mapping;
    header->mappedBytes = mapped;
    return reinterpret_cast<unsigned char*>(header + 1);
}

void FreeRowBuffer(unsigned char* buffer)
{
    if (buffer == nullptr)
    {
        return;
    }
    BlockHeader* header = reinterpret_cast<BlockHeader*>(buffer) - 1;
#if defined(__linux__)
    if (header->mapping != nullptr)
    {
        munmap(header->mapping, header->mappedBytes);
        return;
    }
#endif
    ::operator delete(header, std::align_val_t(alignof(BlockHeader)));
}
} // namespace kav
