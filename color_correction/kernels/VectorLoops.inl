// The vector loops of the SSE2 and AVX2 targets, written once over a vector
// type V that each target file defines: an inline part of those files, to
// be included by them alone. Everything here has internal linkage, so code
// built for one instruction set can never be picked up by another file.
//
// V provides: Reg; kBytes (bytes per register); Load and Store (unaligned);
// Stream (non-temporal, aligned to kBytes); Fence; AddSat and SubSat
// (unsigned bytes); Zero; WidenLow and WidenHigh (bytes to 16-bit lanes);
// Add16; Store16; and LaneByte(half, lane), the byte of the register that
// lane `lane` of WidenLow (half 0) or WidenHigh (half 1) holds.
//
// A run is a stretch of bytes that starts at byte 0 of a pixel. It is
// walked in blocks of three registers, 3 * kBytes bytes, a whole number of
// 3-byte and of 4-byte pixels, so one set of three per-register patterns
// serves every block; the bytes short of a block go one register at a time
// and the rest byte by byte.
#pragma once

#include "KernelTargets.h"
#include "PixelLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kav
{
namespace
{
// The pattern's offsets repeated along a block, split into what is added
// and what is subtracted, both with unsigned saturation: every byte has at
// most one of the two, so add-then-subtract equals the clamped sum.
template <class V> struct RepeatedPattern
{
    static constexpr std::size_t kLength = 3 * V::kBytes + 4;
    std::uint8_t add[kLength];
    std::uint8_t subtract[kLength];
    std::int32_t offset[4];
    std::uint32_t bytesPerPixel;

    explicit RepeatedPattern(const ApplyPattern& pattern) : bytesPerPixel(pattern.bytesPerPixel)
    {
        for (std::uint32_t k = 0; k < 4; ++k)
        {
            offset[k] = pattern.byteOffset[k];
        }
        for (std::uint32_t i = 0, k = 0; i < kLength; ++i, k = k + 1 == bytesPerPixel ? 0 : k + 1)
        {
            const std::int32_t value = offset[k];
            add[i] = static_cast<std::uint8_t>(value > 0 ? value : 0);
            subtract[i] = static_cast<std::uint8_t>(value < 0 ? -value : 0);
        }
    }
};

// Byte by byte; index is the byte's position within its pixel.
inline void ApplyBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                       std::uint32_t index, const std::int32_t* offset, std::uint32_t b)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const std::int32_t sum = in[i] + offset[index];
        out[i] = static_cast<std::uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
        index = index + 1 == b ? 0 : index + 1;
    }
}

// Bytes up to the next multiple of boundary (a power of two) in out, at
// most n.
inline std::size_t BytesToBoundary(const std::uint8_t* out, std::size_t n, std::size_t boundary)
{
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(out) & (boundary - 1);
    const std::size_t head = misalignment == 0 ? 0 : boundary - misalignment;
    return head < n ? head : n;
}

template <class V, bool kStream> inline void Put(std::uint8_t* out, typename V::Reg value)
{
    if (kStream)
    {
        V::Stream(out, value);
    }
    else
    {
        V::Store(out, value);
    }
}

template <class V, bool kStream>
void ApplyRun(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const RepeatedPattern<V>& p)
{
    constexpr std::size_t K = V::kBytes;
    // Streaming stores need whole lines; ordinary ones are quicker when
    // they never straddle two lines.
    const std::size_t head = BytesToBoundary(out, n, kStream ? 64 : K);
    ApplyBytes(in, out, head, 0, p.offset, p.bytesPerPixel);
    in += head, out += head, n -= head;
    const std::uint32_t phase = static_cast<std::uint32_t>(head % p.bytesPerPixel);
    const typename V::Reg add[3] = {V::Load(p.add + phase), V::Load(p.add + phase + K),
                                    V::Load(p.add + phase + 2 * K)};
    const typename V::Reg sub[3] = {V::Load(p.subtract + phase), V::Load(p.subtract + phase + K),
                                    V::Load(p.subtract + phase + 2 * K)};
    for (; n >= 3 * K; n -= 3 * K, in += 3 * K, out += 3 * K)
    {
        const typename V::Reg v0 = V::Load(in);
        const typename V::Reg v1 = V::Load(in + K);
        const typename V::Reg v2 = V::Load(in + 2 * K);
        Put<V, kStream>(out, V::SubSat(V::AddSat(v0, add[0]), sub[0]));
        Put<V, kStream>(out + K, V::SubSat(V::AddSat(v1, add[1]), sub[1]));
        Put<V, kStream>(out + 2 * K, V::SubSat(V::AddSat(v2, add[2]), sub[2]));
    }
    std::uint32_t j = 0;
    for (; n >= K; ++j, n -= K, in += K, out += K)
    {
        Put<V, kStream>(out, V::SubSat(V::AddSat(V::Load(in), add[j]), sub[j]));
    }
    ApplyBytes(in, out, n, static_cast<std::uint32_t>((phase + j * K) % p.bytesPerPixel), p.offset,
               p.bytesPerPixel);
}

// Strips large enough to stream go with registers of V; smaller ones, which
// stay in the cache, with those of VCached (narrower registers can be
// quicker there, as their accesses never straddle two cache lines).
template <class V, class VCached = V>
void ApplyRowsVector(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                     std::uint32_t stride, const ApplyPattern& pattern)
{
    const std::uint32_t b = pattern.bytesPerPixel;
    const std::uint32_t pixelBytes = stride / b * b;
    const std::size_t total = std::size_t(rows) * stride;
    const bool stream = total >= kStreamingStripBytes;
    if (pixelBytes == stride)
    {
        // Every row starts a pixel right where the last one ended: the
        // whole strip is one run.
        if (stream)
        {
            ApplyRun<V, true>(source, destination, total, RepeatedPattern<V>(pattern));
            V::Fence();
        }
        else
        {
            ApplyRun<VCached, false>(source, destination, total, RepeatedPattern<VCached>(pattern));
        }
        return;
    }
    // Rows end in bytes of no whole pixel, which are copied: one run a row.
    const RepeatedPattern<V> wide(pattern);
    const RepeatedPattern<VCached> narrow(pattern);
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        const std::uint8_t* in = source + std::size_t(r) * stride;
        std::uint8_t* out = destination + std::size_t(r) * stride;
        if (stream)
        {
            ApplyRun<V, true>(in, out, pixelBytes, wide);
        }
        else
        {
            ApplyRun<VCached, false>(in, out, pixelBytes, narrow);
        }
        std::memcpy(out + pixelBytes, in + pixelBytes, stride - pixelBytes);
    }
    if (stream)
    {
        V::Fence();
    }
}

// Byte sums by position within the pixel, byte by byte.
inline void SumBytes(const std::uint8_t* in, std::size_t n, std::uint32_t index, std::uint32_t b,
                     std::uint64_t byteSums[4])
{
    for (std::size_t i = 0; i < n; ++i)
    {
        byteSums[index] += in[i];
        index = index + 1 == b ? 0 : index + 1;
    }
}

// Bytes of runs gathered in 16-bit lanes, one lane per byte position of a
// block, until they are flushed into 64-bit sums by position within the
// pixel. A lane holds 255 additions of 255; runs share the lanes.
template <class V> class LaneSums
{
public:
    static constexpr std::size_t kLanes = 3 * V::kBytes; // 3 registers, 2 halves each

    explicit LaneSums(std::uint32_t bytesPerPixel) : m_b(bytesPerPixel)
    {
        std::uint8_t byteAt[kLanes];
        for (std::uint32_t i = 0, k = 0; i < kLanes; ++i, k = k + 1 == m_b ? 0 : k + 1)
        {
            byteAt[i] = static_cast<std::uint8_t>(k);
        }
        for (std::uint32_t reg = 0; reg < 3; ++reg)
        {
            for (std::uint32_t half = 0; half < 2; ++half)
            {
                for (std::uint32_t lane = 0; lane < V::kBytes / 2; ++lane)
                {
                    m_byteOf[(reg * 2 + half) * (V::kBytes / 2) + lane] =
                        byteAt[reg * V::kBytes + V::LaneByte(half, lane)];
                }
            }
        }
        for (typename V::Reg& a : m_acc)
        {
            a = V::Zero();
        }
    }

    void Flush(std::uint64_t byteSums[4]) { FlushLanes(m_acc, byteSums); }

    // Adds a run of n bytes that starts at byte 0 of a pixel, copying it to
    // out on the way when kCopy.
    template <bool kCopy>
    void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::uint64_t byteSums[4])
    {
        constexpr std::size_t K = V::kBytes;
        std::size_t done = 0;
        if (n >= K)
        {
            // Kept in locals: the stores through byte pointers could alias
            // members and would pin them to memory.
            typename V::Reg acc[6];
            for (std::uint32_t i = 0; i < 6; ++i)
            {
                acc[i] = m_acc[i];
            }
            for (; done + 3 * K <= n; done += 3 * K)
            {
                // Without a copy out is null, and no offset may be added to it.
                Block<kCopy>(in + done, kCopy ? out + done : out, acc, byteSums);
            }
            // Less than a block remains: register by register, each in the
            // lanes of its place in a block.
            std::uint32_t reg = 0;
            for (; done + K <= n; done += K, ++reg)
            {
                const typename V::Reg v = V::Load(in + done);
                if (kCopy)
                {
                    V::Store(out + done, v);
                }
                Gather(acc, reg, v);
            }
            if (reg != 0)
            {
                Counted(acc, byteSums);
            }
            for (std::uint32_t i = 0; i < 6; ++i)
            {
                m_acc[i] = acc[i];
            }
        }
        SumBytes(in + done, n - done, static_cast<std::uint32_t>(done % m_b), m_b, byteSums);
        if (kCopy)
        {
            std::memcpy(out + done, in + done, n - done);
        }
    }

private:
    using Lanes = typename V::Reg[6];

    template <bool kCopy>
    void Block(const std::uint8_t* in, std::uint8_t* out, Lanes& acc, std::uint64_t byteSums[4])
    {
        constexpr std::size_t K = V::kBytes;
        const typename V::Reg v0 = V::Load(in);
        const typename V::Reg v1 = V::Load(in + K);
        const typename V::Reg v2 = V::Load(in + 2 * K);
        if (kCopy)
        {
            V::Store(out, v0);
            V::Store(out + K, v1);
            V::Store(out + 2 * K, v2);
        }
        Gather(acc, 0, v0);
        Gather(acc, 1, v1);
        Gather(acc, 2, v2);
        Counted(acc, byteSums);
    }

    static void Gather(Lanes& acc, std::uint32_t reg, typename V::Reg v)
    {
        acc[2 * reg] = V::Add16(acc[2 * reg], V::WidenLow(v));
        acc[2 * reg + 1] = V::Add16(acc[2 * reg + 1], V::WidenHigh(v));
    }

    // At most one more addition in every lane; flushes before they fill.
    void Counted(Lanes& acc, std::uint64_t byteSums[4])
    {
        if (++m_count == 255)
        {
            FlushLanes(acc, byteSums);
        }
    }

    void FlushLanes(Lanes& acc, std::uint64_t byteSums[4])
    {
        if (m_count == 0)
        {
            return;
        }
        std::uint16_t lanes[kLanes];
        for (std::uint32_t i = 0; i < 6; ++i)
        {
            V::Store16(lanes + i * (V::kBytes / 2), acc[i]);
            acc[i] = V::Zero();
        }
        for (std::size_t l = 0; l < kLanes; ++l)
        {
            byteSums[m_byteOf[l]] += lanes[l];
        }
        m_count = 0;
    }

    std::uint32_t m_b;
    unsigned m_count = 0;
    typename V::Reg m_acc[6];
    std::uint8_t m_byteOf[kLanes];
};

template <class V>
void SumRowsVector(const std::uint8_t* first, std::uint32_t rows, std::uint32_t stride,
                   std::uint32_t pixels, const PixelLayout& layout, std::uint64_t sums[3])
{
    const std::uint32_t b = layout.bytesPerPixel;
    std::uint64_t byteSums[4] = {0, 0, 0, 0};
    LaneSums<V> lanes(b);
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        lanes.template Run<false>(first + std::size_t(r) * stride, nullptr, std::size_t(pixels) * b,
                                  byteSums);
    }
    lanes.Flush(byteSums);
    for (std::uint32_t k = 0; k < 3; ++k)
    {
        sums[k] += byteSums[layout.channelByte[k]];
    }
}

// Copies rows one by one, summing each on the way; without a destination,
// only sums them. Ordinary stores: the destination is a fresh row buffer,
// whose pages the system zeroes on first touch, so the lines are in the
// cache just before they are written.
template <class V>
void CopySumRowsVector(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t rows,
                       std::uint32_t stride, std::uint32_t pixels, const PixelLayout& layout,
                       std::uint64_t* rowSums)
{
    const std::size_t measured = std::size_t(pixels) * layout.bytesPerPixel;
    LaneSums<V> lanes(layout.bytesPerPixel);
    for (std::uint32_t r = 0; r < rows; ++r)
    {
        const std::uint8_t* in = source + std::size_t(r) * stride;
        std::uint64_t byteSums[4] = {0, 0, 0, 0};
        if (destination != nullptr)
        {
            std::uint8_t* out = destination + std::size_t(r) * stride;
            lanes.template Run<true>(in, out, measured, byteSums);
            std::memcpy(out + measured, in + measured, stride - measured);
        }
        else
        {
            lanes.template Run<false>(in, nullptr, measured, byteSums);
        }
        lanes.Flush(byteSums);
        for (std::uint32_t k = 0; k < 3; ++k)
        {
            rowSums[std::size_t(r) * 3 + k] = byteSums[layout.channelByte[k]];
        }
    }
}
} // namespace
} // namespace kav
