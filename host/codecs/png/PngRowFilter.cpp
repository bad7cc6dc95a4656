/*
 * Turns a raw PNG row into a filter type byte followed by each byte's difference from a
 * prediction, modulo 256. FilterPngRow applies one given filter, and FilterPngRowAdaptive runs it
 * once per filter and keeps the row with the smallest AbsoluteSum. Predictions read only raw and
 * prior, never out, so bytes can be computed in any order, and Paeth does 16 at a time where SSE2
 * is present. Nothing is kept between calls: the caller passes the previous raw row each time.
 */
#include "PngRowFilter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Picks the neighbour nearest to a + b - c; that estimate cancels out of the distances. With a =
// 10, b = 20, c = 12 they are 8, 2 and 6, so b is returned.
unsigned char PaethPredictor(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    // Ties go to a, then b, then c; a decoder repeats this choice, so the order is part of the
    // format.
    return static_cast<unsigned char>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Bytes from..bytes of a Paeth-filtered row, one at a time.
void PaethScalar(const unsigned char* raw, const unsigned char* prior, std::size_t from,
                 std::size_t bytes, std::size_t bpp, unsigned char* out)
{
    for (std::size_t i = from; i < bytes; ++i)
    {
        const int a = i >= bpp ? raw[i - bpp] : 0;
        const int c = i >= bpp ? prior[i - bpp] : 0;
        out[i] = static_cast<unsigned char>(raw[i] - PaethPredictor(a, prior[i], c));
    }
}

#if defined(__SSE2__)
// The Paeth predictor of 8 bytes in 16-bit lanes.
__m128i PaethLanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    // Equals a + b - 2c, at most 510 in size, so 16-bit lanes can't overflow.
    const __m128i sum = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    // The scalar test negated: strict greater-than leaves ties with a, as PaethPredictor does.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// Bytes bpp..bytes, 16 at a time; returns where the scalar rest starts.
std::size_t PaethVector(const unsigned char* raw, const unsigned char* prior, std::size_t bytes,
                        std::size_t bpp, unsigned char* out)
{
    const __m128i zero = _mm_setzero_si128();
    // Starting at bpp keeps the loads of a and c inside the rows; the caller filters the bytes
    // before it.
    std::size_t i = bpp;
    for (; i + 16 <= bytes; i += 16)
    {
        auto load = [](const unsigned char* p)
        { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i x = load(raw + i);
        const __m128i a = load(raw + i - bpp);
        const __m128i b = load(prior + i);
        const __m128i c = load(prior + i - bpp);
        const __m128i low = PaethLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                       _mm_unpacklo_epi8(c, zero));
        const __m128i high = PaethLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                        _mm_unpackhi_epi8(c, zero));
        // Saturation changes nothing here, as each lane holds one of the input bytes.
        const __m128i predictor = _mm_packus_epi16(low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predictor));
    }
    // With 100 bytes and bpp 3, blocks start at 3 to 83 and 99 is returned, leaving one byte.
    return i;
}
#endif

void FilterBytes(PngFilter filter, const unsigned char* raw, const unsigned char* prior,
                 std::size_t bytes, std::size_t bpp, unsigned char* out)
{
    switch (filter)
    {
    case PngFilter::None:
        std::memcpy(out, raw, bytes);
        return;
    case PngFilter::Sub:
        for (std::size_t i = 0; i < bytes; ++i)
        {
            out[i] = static_cast<unsigned char>(raw[i] - (i >= bpp ? raw[i - bpp] : 0));
        }
        return;
    case PngFilter::Up:
        for (std::size_t i = 0; i < bytes; ++i)
        {
            out[i] = static_cast<unsigned char>(raw[i] - prior[i]);
        }
        return;
    case PngFilter::Average:
        for (std::size_t i = 0; i < bytes; ++i)
        {
            // The sum is formed in more than 8 bits, so 255 + 255 halves to 255 instead of
            // wrapping first.
            const unsigned a = i >= bpp ? raw[i - bpp] : 0;
            out[i] = static_cast<unsigned char>(raw[i] - ((a + prior[i]) >> 1));
        }
        return;
    case PngFilter::Paeth:
    {
        std::size_t from = 0;
#if defined(__SSE2__)
        if (bytes >= bpp)
        {
            PaethScalar(raw, prior, 0, bpp, bpp, out);
            from = PaethVector(raw, prior, bytes, bpp, out);
        }
#endif
        PaethScalar(raw, prior, from, bytes, bpp, out);
        return;
    }
    }
}

std::uint64_t AbsoluteSum(const unsigned char* bytes, std::size_t count)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        // A byte of 255 counts as 1 and 128 as 128, so small differences of either sign are cheap.
        sum += static_cast<std::uint64_t>(
            std::abs(static_cast<int>(static_cast<signed char>(bytes[i]))));
    }
    return sum;
}
} // namespace

void FilterPngRow(PngFilter filter, const unsigned char* raw, const unsigned char* prior,
                  std::size_t bytes, std::size_t bpp, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(filter);
    FilterBytes(filter, raw, prior, bytes, bpp, out + 1);
}

void FilterPngRowAdaptive(const unsigned char* raw, const unsigned char* prior, std::size_t bytes,
                          std::size_t bpp, unsigned char* out, unsigned char* scratch)
{
    FilterPngRow(PngFilter::None, raw, prior, bytes, bpp, out);
    std::uint64_t best = AbsoluteSum(out + 1, bytes);
    for (PngFilter filter : {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth})
    {
        FilterPngRow(filter, raw, prior, bytes, bpp, scratch);
        const std::uint64_t sum = AbsoluteSum(scratch + 1, bytes);
        // Strictly less, so on a tie the filter tried earlier stays.
        if (sum < best)
        {
            best = sum;
            std::memcpy(out, scratch, bytes + 1);
        }
    }
}
