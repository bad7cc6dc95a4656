// The SSE2 target: 16-byte registers, the x86-64 baseline.
#include "KernelTargets.h"

#if defined(__x86_64__) || defined(_M_X64)

#include <emmintrin.h>

#include "VectorLoops.h"

namespace kav
{
namespace
{
struct Sse2
{
    using Reg = __m128i;
    static constexpr std::size_t kBytes = 16;

    static Reg Load(const std::uint8_t* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const Reg*>(p));
    }
    static void Store(std::uint8_t* p, Reg v) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), v); }
    static void Stream(std::uint8_t* p, Reg v) { _mm_stream_si128(reinterpret_cast<Reg*>(p), v); }
    static void Fence() { _mm_sfence(); }
    static Reg AddSat(Reg a, Reg b) { return _mm_adds_epu8(a, b); }
    static Reg SubSat(Reg a, Reg b) { return _mm_subs_epu8(a, b); }
    static Reg Zero() { return _mm_setzero_si128(); }
    static Reg WidenLow(Reg v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
    static Reg WidenHigh(Reg v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
    static Reg Add16(Reg a, Reg b) { return _mm_add_epi16(a, b); }
    static void Store16(std::uint16_t* p, Reg v) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), v); }
    static constexpr std::uint32_t LaneByte(std::uint32_t half, std::uint32_t lane)
    {
        return half * 8 + lane;
    }
};

const KernelTarget kSse2{"sse2", ApplyRowsVector<Sse2>, SumRowsVector<Sse2>,
                         CopySumRowsVector<Sse2>};
} // namespace

const KernelTarget* Sse2Target()
{
    return &kSse2;
}
} // namespace kav

#else

namespace kav
{
const KernelTarget* Sse2Target()
{
    return nullptr;
}
} // namespace kav

#endif
