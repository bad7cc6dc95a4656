// The host's store for libjpeg's virtual block arrays. libjpeg hands the
// arrays only back to these methods, so a jvirt_barray_ptr here points at
// a CoefficientArray. The methods run inside libjpeg, which leaves them by
// longjmp on errors: memory is C-allocated and every failure is ERREXIT.
#include "JpegCoefficients.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

struct CoefficientArray
{
    JDIMENSION blocksPerRow;
    JDIMENSION rows;
    JDIMENSION maxAccess;
    bool packed;
    // libjpeg gets rows through these pointers: every row of the plain
    // array, or the window's rows.
    JBLOCKROW* rowPointers;
    JBLOCKROW plain; // plain: all rows; packed: the window of maxAccess rows
    // Packed: each row's bytes, null while never written (all zero).
    unsigned char** packedRows;
    unsigned char* scratch; // one row packed, at its largest
    JDIMENSION first;       // the window's first row and its row count
    JDIMENSION count;
    bool dirty;
    JDIMENSION released; // rows above this are given back
    JDIMENSION releasedUntrimmed;
};

namespace
{
constexpr std::size_t kBlockBytes = sizeof(JBLOCK);
// A packed row starts with its kind: blocks as masks and values, or the
// plain blocks where packing would not make it smaller.
constexpr unsigned char kMasked = 0;
constexpr unsigned char kWhole = 1;
// Packed rows freed between asking the C library to give pages back.
constexpr JDIMENSION kRowsPerTrim = 32;

CoefficientStore& StoreOf(j_common_ptr cinfo)
{
    return *static_cast<CoefficientStore*>(cinfo->client_data);
}

void* Allocate(j_common_ptr cinfo, std::size_t bytes, bool zeroed)
{
    void* memory = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
    if (memory == nullptr)
    {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    return memory;
}

// Bit k set where coefficient k of the block is not zero.
std::uint64_t NonZeroMask(const JCOEF* block)
{
#if defined(__SSE2__) || defined(_M_X64)
    static_assert(sizeof(JCOEF) == 2, "16-bit coefficients");
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i equal = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= static_cast<std::uint64_t>(_mm_movemask_epi8(equal) & 0xFFFF) << (16 * i);
    }
    return ~zeros;
#else
    std::uint64_t mask = 0;
    for (int k = 0; k < DCTSIZE2; ++k)
    {
        mask |= static_cast<std::uint64_t>(block[k] != 0) << k;
    }
    return mask;
#endif
}

int LowestBit(std::uint64_t mask)
{
#if defined(_MSC_VER)
    unsigned long index;
    _BitScanForward64(&index, mask);
    return static_cast<int>(index);
#else
    return __builtin_ctzll(mask);
#endif
}

void PackRow(j_common_ptr cinfo, CoefficientArray& a, JDIMENSION row, JBLOCKROW blocks)
{
    unsigned char* out = a.scratch;
    *out++ = kMasked;
    bool any = false;
    for (JDIMENSION b = 0; b < a.blocksPerRow; ++b)
    {
        const JCOEF* block = blocks[b];
        std::uint64_t mask = NonZeroMask(block);
        any = any || mask != 0;
        std::memcpy(out, &mask, sizeof mask);
        out += sizeof mask;
        for (; mask != 0; mask &= mask - 1)
        {
            std::memcpy(out, block + LowestBit(mask), sizeof(JCOEF));
            out += sizeof(JCOEF);
        }
    }
    std::free(a.packedRows[row]);
    a.packedRows[row] = nullptr;
    if (!any)
    {
        return;
    }
    const std::size_t whole = std::size_t{a.blocksPerRow} * kBlockBytes;
    std::size_t size = static_cast<std::size_t>(out - a.scratch);
    if (size > whole + 1)
    {
        a.scratch[0] = kWhole;
        std::memcpy(a.scratch + 1, blocks, whole);
        size = whole + 1;
    }
    auto* packed = static_cast<unsigned char*>(Allocate(cinfo, size, false));
    std::memcpy(packed, a.scratch, size);
    a.packedRows[row] = packed;
}

void UnpackRow(const CoefficientArray& a, JDIMENSION row, JBLOCKROW blocks)
{
    const std::size_t whole = std::size_t{a.blocksPerRow} * kBlockBytes;
    const unsigned char* in = a.packedRows[row];
    if (in == nullptr || *in == kWhole)
    {
        if (in == nullptr)
        {
            std::memset(blocks, 0, whole);
        }
        else
        {
            std::memcpy(blocks, in + 1, whole);
        }
        return;
    }
    ++in;
    std::memset(blocks, 0, whole);
    for (JDIMENSION b = 0; b < a.blocksPerRow; ++b)
    {
        JCOEF* block = blocks[b];
        std::uint64_t mask;
        std::memcpy(&mask, in, sizeof mask);
        in += sizeof mask;
        for (; mask != 0; mask &= mask - 1)
        {
            std::memcpy(block + LowestBit(mask), in, sizeof(JCOEF));
            in += sizeof(JCOEF);
        }
    }
}

void FlushWindow(j_common_ptr cinfo, CoefficientArray& a)
{
    if (a.dirty)
    {
        for (JDIMENSION i = 0; i < a.count; ++i)
        {
            PackRow(cinfo, a, a.first + i, a.rowPointers[i]);
        }
        a.dirty = false;
    }
}

// Moves the window to hold rows start to start + count - 1: down from
// start when moving down the image, else ending with those rows.
void MoveWindow(j_common_ptr cinfo, CoefficientArray& a, JDIMENSION start, JDIMENSION count)
{
    FlushWindow(cinfo, a);
    JDIMENSION first =
        start > a.first ? start : (start + count > a.maxAccess ? start + count - a.maxAccess : 0);
    if (a.rows >= a.maxAccess && first > a.rows - a.maxAccess)
    {
        first = a.rows - a.maxAccess;
    }
    a.first = first;
    a.count = a.rows - first < a.maxAccess ? a.rows - first : a.maxAccess;
    for (JDIMENSION i = 0; i < a.count; ++i)
    {
        UnpackRow(a, first + i, a.rowPointers[i]);
    }
}

// The output pass reads the rows once, top to bottom: rows above start are
// not read again. Packed rows are small heap blocks, which the C library
// keeps unless asked to give free pages back.
void GiveBackAbove(CoefficientArray& a, JDIMENSION start)
{
    if (a.packed)
    {
        for (; a.released < start; ++a.released)
        {
            std::free(a.packedRows[a.released]);
            a.packedRows[a.released] = nullptr;
            a.releasedUntrimmed++;
        }
#if defined(__GLIBC__)
        if (a.releasedUntrimmed >= kRowsPerTrim)
        {
            ::malloc_trim(0);
            a.releasedUntrimmed = 0;
        }
#endif
        return;
    }
    for (; a.released < start; ++a.released)
    {
#if !defined(_WIN32)
        static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(a.rowPointers[a.released]);
        const std::size_t bytes = std::size_t{a.blocksPerRow} * kBlockBytes;
        const std::uintptr_t from = (begin + page - 1) / page * page;
        const std::uintptr_t to = (begin + bytes) / page * page;
        if (to > from)
        {
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        }
#endif
    }
}

jvirt_barray_ptr RequestBlocks(j_common_ptr cinfo, int, boolean, JDIMENSION blocksPerRow,
                               JDIMENSION rows, JDIMENSION maxAccess)
{
    CoefficientStore& store = StoreOf(cinfo);
    const std::size_t bytes = std::size_t{blocksPerRow} * rows * kBlockBytes;
    if (store.count == MAX_COMPONENTS || maxAccess == 0 || rows == 0 ||
        bytes > store.limitBytes - store.requestedBytes)
    {
        ERREXIT(cinfo, JERR_NO_BACKING_STORE);
    }
    store.requestedBytes += bytes;
    auto* a = static_cast<CoefficientArray*>(Allocate(cinfo, sizeof(CoefficientArray), true));
    store.arrays[store.count++] = a;
    a->blocksPerRow = blocksPerRow;
    a->rows = rows;
    a->maxAccess = maxAccess < rows ? maxAccess : rows;
    a->packed = store.packed;
    const JDIMENSION held = a->packed ? a->maxAccess : rows;
    const std::size_t rowBytes = std::size_t{blocksPerRow} * kBlockBytes;
    // Zeroed: calloc's large blocks are fresh pages, taken as rows are written.
    a->plain = static_cast<JBLOCKROW>(Allocate(cinfo, rowBytes * held, !a->packed));
    a->rowPointers = static_cast<JBLOCKROW*>(Allocate(cinfo, sizeof(JBLOCKROW) * held, false));
    for (JDIMENSION r = 0; r < held; ++r)
    {
        a->rowPointers[r] = a->plain + std::size_t{r} * blocksPerRow;
    }
    if (a->packed)
    {
        a->packedRows =
            static_cast<unsigned char**>(Allocate(cinfo, sizeof(unsigned char*) * rows, true));
        a->scratch = static_cast<unsigned char*>(Allocate(
            cinfo, 1 + std::size_t{blocksPerRow} * (sizeof(std::uint64_t) + kBlockBytes), false));
    }
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

JBLOCKARRAY AccessBlocks(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start,
                         JDIMENSION count, boolean writable)
{
    CoefficientArray& a = *reinterpret_cast<CoefficientArray*>(array);
    if (count > a.maxAccess || start > a.rows || count > a.rows - start || count == 0)
    {
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    if (!a.packed)
    {
        if (!writable)
        {
            GiveBackAbove(a, start);
        }
        return a.rowPointers + start;
    }
    if (!writable)
    {
        FlushWindow(cinfo, a);
    }
    if (start < a.first || start + count > a.first + a.count)
    {
        MoveWindow(cinfo, a, start, count);
    }
    if (writable)
    {
        a.dirty = true;
    }
    else
    {
        GiveBackAbove(a, start);
    }
    return a.rowPointers + (start - a.first);
}
} // namespace

void UseCoefficientStore(j_decompress_ptr cinfo)
{
    cinfo->mem->request_virt_barray = &RequestBlocks;
    cinfo->mem->access_virt_barray = &AccessBlocks;
}

void FreeCoefficientStore(CoefficientStore& store)
{
    for (int i = 0; i < store.count; ++i)
    {
        CoefficientArray* a = store.arrays[i];
        if (a->packedRows != nullptr)
        {
            for (JDIMENSION r = 0; r < a->rows; ++r)
            {
                std::free(a->packedRows[r]);
            }
        }
        std::free(a->packedRows);
        std::free(a->scratch);
        std::free(a->rowPointers);
        std::free(a->plain);
        std::free(a);
        store.arrays[i] = nullptr;
    }
    store.count = 0;
}
