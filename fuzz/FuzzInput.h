// Reads a fuzz input front to back as small little-endian fields; past the
// end every field reads as zero, so any input decodes. Sized values favour
// small numbers, which is where most of the interesting geometry lies, and
// still reach the whole 32-bit range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz
{
class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_pos >= m_size; }

    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }

    std::uint32_t U32()
    {
        const std::uint32_t low = U16();
        return low | (static_cast<std::uint32_t>(U16()) << 16);
    }

    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

    float F32()
    {
        const std::uint32_t bits = U32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    double F64()
    {
        const std::uint64_t bits = U32() | (static_cast<std::uint64_t>(U32()) << 32);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A tag byte, then: 0..127 gives tag % 33; 128..223 a 16-bit value;
    // 224..255 a full 32-bit value.
    std::uint32_t Sized()
    {
        const std::uint8_t tag = Byte();
        if (tag < 128)
        {
            return tag % 33u;
        }
        if (tag < 224)
        {
            return U16();
        }
        return U32();
    }

    // A tag byte, then: 0..127 gives a value from -64 to 63; otherwise a
    // full 32-bit value.
    std::int32_t SignedSized()
    {
        const std::uint8_t tag = Byte();
        if (tag < 128)
        {
            return static_cast<std::int32_t>(tag) - 64;
        }
        return I32();
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Pseudo-random bytes for pixel data, so that inputs stay short.
inline void FillPattern(std::uint8_t* bytes, std::size_t count, std::uint32_t seed)
{
    std::uint32_t state = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < count; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
}

// A broken expectation: the input is a finding.
[[noreturn]] inline void Fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}
} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            ::fuzz::Fail(#condition, __FILE__, __LINE__);                                          \
        }                                                                                          \
    } while (false)
