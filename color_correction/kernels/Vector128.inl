// 16-byte registers for VectorLoops.inl: the SSE2 target's, and the AVX2
// target's narrow ones, which its file builds in AVX encoding. An inline
// part of those two files, to be included by them alone, after the
// intrinsics header; internal linkage keeps each file's code its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kav
{
namespace
{
struct Vector128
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
} // namespace
} // namespace kav
