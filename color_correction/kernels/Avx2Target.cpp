// The AVX2 target: 32-byte registers, run only where the CPU has them, and
// for Apply on strips that stay in the cache 16-byte ones in AVX encoding,
// where they measure faster. This file alone is built with AVX2 code
// generation; it includes nothing whose inline functions other files could
// share.
#include "KernelTargets.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__AVX2__) || defined(_MSC_VER))

#include <immintrin.h>

#include "Vector128.inl"
#include "VectorLoops.inl"

namespace kav
{
namespace
{
struct Avx2
{
    using Reg = __m256i;
    static constexpr std::size_t kBytes = 32;

    static Reg Load(const std::uint8_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p));
    }
    static void Store(std::uint8_t* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v); }
    static void Stream(std::uint8_t* p, Reg v)
    {
        _mm256_stream_si256(reinterpret_cast<Reg*>(p), v);
    }
    static void Fence() { _mm_sfence(); }
    static Reg AddSat(Reg a, Reg b) { return _mm256_adds_epu8(a, b); }
    static Reg SubSat(Reg a, Reg b) { return _mm256_subs_epu8(a, b); }
    static Reg Zero() { return _mm256_setzero_si256(); }
    static Reg WidenLow(Reg v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
    static Reg WidenHigh(Reg v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
    static Reg Add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
    // Unaligned: 64-bit Windows does not align the stack to 32 bytes.
    static void Store16(std::uint16_t* p, Reg v)
    {
        _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v);
    }
    // The unpacks work within each 16-byte half of the register.
    static constexpr std::uint32_t LaneByte(std::uint32_t half, std::uint32_t lane)
    {
        return (lane / 8) * 16 + half * 8 + lane % 8;
    }
};

const KernelTarget kAvx2{"avx2", ApplyRowsVector<Avx2, Vector128>, SumRowsVector<Avx2>,
                         CopySumRowsVector<Avx2>};
} // namespace

const KernelTarget* Avx2Target()
{
    return &kAvx2;
}
} // namespace kav

#else

namespace kav
{
const KernelTarget* Avx2Target()
{
    return nullptr;
}
} // namespace kav

#endif
