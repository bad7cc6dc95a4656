#include "JpegLeadIn.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr unsigned kNoCategory = 16;
// AC codes of a lead-in's first block that adjust its length: a block has
// 63 AC coefficients, one ends it.
constexpr unsigned kMaxAdjustingCodes = 62;

struct BitWriter
{
    std::vector<std::uint8_t> bytes;
    std::uint64_t bits = 0; // written so far
    std::uint32_t pending = 0;
    unsigned pendingBits = 0;

    void Put(std::uint32_t value, unsigned length)
    {
        for (unsigned i = length; i-- > 0;)
        {
            pending = pending << 1 | ((value >> i) & 1u);
            if (++pendingBits == 8)
            {
                bytes.push_back(static_cast<std::uint8_t>(pending));
                pending = 0;
                pendingBits = 0;
            }
        }
        bits += length;
    }
};

unsigned CategoryOf(std::int32_t diff)
{
    unsigned category = 0;
    for (std::uint32_t m = static_cast<std::uint32_t>(std::abs(diff)); m != 0; m >>= 1)
    {
        ++category;
    }
    return category;
}

bool Representable(const HuffmanCode& dc, std::int32_t diff)
{
    return std::abs(diff) < 2048 && dc.Has(CategoryOf(diff));
}

// The next DC difference on the way from 0 to remaining (not 0): as much
// of it as one code the table has can carry; past a remainder smaller than
// the table's smallest difference by one difference more and one back.
bool StepTowards(const HuffmanCode& dc, std::int32_t remaining, std::int32_t& diff)
{
    const std::int32_t sign = remaining < 0 ? -1 : 1;
    const std::int32_t magnitude = std::abs(remaining);
    unsigned smallest = kNoCategory;
    for (unsigned c = 11; c >= 1; --c)
    {
        if (!dc.Has(c))
        {
            continue;
        }
        smallest = c;
        if ((std::int32_t{1} << (c - 1)) <= magnitude)
        {
            diff = sign * std::min(magnitude, (std::int32_t{1} << c) - 1);
            return true;
        }
    }
    if (smallest == kNoCategory)
    {
        return false;
    }
    diff = sign * ((std::int32_t{1} << (smallest - 1)) + magnitude);
    return true;
}

// Three differences the table has that add up to 0 (a + b - (a + b)).
bool ZeroTriple(const HuffmanCode& dc, std::int32_t triple[3])
{
    std::vector<std::int32_t> candidates;
    for (unsigned c = 1; c <= 11; ++c)
    {
        if (dc.Has(c))
        {
            const std::int32_t least = std::int32_t{1} << (c - 1);
            candidates.insert(candidates.end(), {least, least + 1, 2 * least - 1});
        }
    }
    for (std::int32_t a : candidates)
    {
        for (std::int32_t b : candidates)
        {
            if (Representable(dc, a + b))
            {
                triple[0] = a;
                triple[1] = b;
                triple[2] = -(a + b);
                return true;
            }
        }
    }
    return false;
}

// count DC differences the table has that add up to total: steps towards
// it, then differences that add up to nothing (0s, or where the table has
// no 0, pairs of one difference and its opposite and a triple for an odd
// count).
bool PlanDifferences(const HuffmanCode& dc, std::int32_t total, std::size_t count,
                     std::vector<std::int32_t>& diffs)
{
    diffs.clear();
    // No more than each difference can carry (which also keeps every sum
    // below in range).
    if (std::llabs(static_cast<long long>(total)) > 2047LL * static_cast<long long>(count))
    {
        return false;
    }
    for (std::int32_t remaining = total; remaining != 0;)
    {
        std::int32_t diff = 0;
        if (diffs.size() == count || !StepTowards(dc, remaining, diff))
        {
            return false;
        }
        diffs.push_back(diff);
        remaining -= diff;
    }
    std::size_t idle = count - diffs.size();
    if (dc.Has(0))
    {
        diffs.resize(count, 0);
        return true;
    }
    std::int32_t triple[3];
    if (idle % 2 == 1)
    {
        if (idle < 3 || !ZeroTriple(dc, triple))
        {
            return false;
        }
        diffs.insert(diffs.end(), triple, triple + 3);
        idle -= 3;
    }
    std::int32_t any = 0;
    if (idle > 0 && !StepTowards(dc, 1, any))
    {
        return false;
    }
    for (; idle > 0; idle -= 2)
    {
        diffs.insert(diffs.end(), {any, -any});
    }
    return true;
}

void PutDifference(const HuffmanCode& dc, std::int32_t diff, BitWriter& out)
{
    const unsigned category = CategoryOf(diff);
    out.Put(dc.CodeOf(category), dc.LengthOf(category));
    if (category != 0)
    {
        const std::int32_t bits = diff > 0 ? diff : diff + (std::int32_t{1} << category) - 1;
        out.Put(static_cast<std::uint32_t>(bits), category);
    }
}

// The fewest AC codes (run 0, sizes 1 to 10) whose bits add up to extra
// modulo 8; false where no 62 of them do.
bool AdjustingCodes(const HuffmanCode& ac, unsigned extra, std::vector<unsigned>& symbols)
{
    unsigned count[8];
    unsigned via[8] = {};
    for (unsigned& c : count)
    {
        c = kMaxAdjustingCodes + 1;
    }
    count[0] = 0;
    for (unsigned round = 0; round < 8; ++round)
    {
        for (unsigned r = 0; r < 8; ++r)
        {
            for (unsigned size = 1; size <= 10 && count[r] < kMaxAdjustingCodes; ++size)
            {
                if (!ac.Has(size))
                {
                    continue;
                }
                const unsigned to = (r + ac.LengthOf(size) + size) % 8;
                if (count[r] + 1 < count[to])
                {
                    count[to] = count[r] + 1;
                    via[to] = size;
                }
            }
        }
    }
    if (count[extra] > kMaxAdjustingCodes)
    {
        return false;
    }
    symbols.clear();
    for (unsigned r = extra; r != 0; r = (r + 8 * 16 - ac.LengthOf(via[r]) - via[r]) % 8)
    {
        symbols.push_back(via[r]);
    }
    return true;
}

// The lead-in row, adjusting holding the AC codes put in its first block.
bool WriteLeadIn(const ScanShape& shape, std::uint32_t mcusPerRow, const McuStart& to,
                 const std::vector<unsigned>& adjusting, BitWriter& out)
{
    std::vector<std::int32_t> diffs[kMaxScanComponents];
    std::size_t next[kMaxScanComponents] = {};
    for (unsigned c = 0; c < shape.components; ++c)
    {
        std::size_t blocks = 0;
        unsigned table = 0;
        for (const ScanShape::Block& block : shape.blocks)
        {
            blocks += block.component == c ? 1 : 0;
            table = block.component == c ? block.dcTable : table;
        }
        if (!PlanDifferences(shape.dc[table], to.dc[c], blocks * mcusPerRow, diffs[c]))
        {
            return false;
        }
    }
    bool first = true;
    for (std::uint32_t m = 0; m < mcusPerRow; ++m)
    {
        for (const ScanShape::Block& block : shape.blocks)
        {
            const HuffmanCode& ac = shape.ac[block.acTable];
            if (!ac.Has(0x00))
            {
                return false;
            }
            PutDifference(shape.dc[block.dcTable], diffs[block.component][next[block.component]++],
                          out);
            for (unsigned size : first ? adjusting : std::vector<unsigned>{})
            {
                out.Put(ac.CodeOf(size), ac.LengthOf(size));
                out.Put(1u << (size - 1), size);
            }
            first = false;
            out.Put(ac.CodeOf(0x00), ac.LengthOf(0x00)); // end of block
        }
    }
    return true;
}

void AppendStuffed(const std::uint8_t* data, std::size_t size, std::vector<unsigned char>& out)
{
    while (size > 0)
    {
        const void* found = std::memchr(data, 0xFF, size);
        const std::size_t n =
            found == nullptr ? size : static_cast<const std::uint8_t*>(found) - data + 1;
        out.insert(out.end(), data, data + n);
        if (found != nullptr)
        {
            out.push_back(0x00);
        }
        data += n;
        size -= n;
    }
}
} // namespace

bool AppendBandData(const ScanShape& shape, std::uint32_t mcusPerRow, const McuStart& from,
                    std::uint64_t end, const PlainData& plain, std::vector<unsigned char>& out)
{
    const unsigned offset = static_cast<unsigned>(from.bit % 8);
    BitWriter leadIn;
    if (from.bit != 0)
    {
        BitWriter trial;
        std::vector<unsigned> adjusting;
        if (!WriteLeadIn(shape, mcusPerRow, from, {}, trial) ||
            !AdjustingCodes(shape.ac[shape.blocks[0].acTable],
                            static_cast<unsigned>((offset + 8 - trial.bits % 8) % 8), adjusting) ||
            !WriteLeadIn(shape, mcusPerRow, from, adjusting, leadIn) || leadIn.bits % 8 != offset)
        {
            return false;
        }
    }
    const std::size_t firstByte = static_cast<std::size_t>(from.bit / 8);
    const std::size_t endByte = static_cast<std::size_t>((end + 7) / 8);
    std::vector<std::uint8_t> band(leadIn.bytes);
    band.insert(band.end(), plain.bytes.get() + firstByte, plain.bytes.get() + endByte);
    if (offset != 0)
    {
        std::uint8_t& joint = band[leadIn.bytes.size()];
        joint =
            static_cast<std::uint8_t>(leadIn.pending << (8 - offset) | (joint & (0xFFu >> offset)));
    }
    if (end % 8 != 0)
    {
        band.back() |= static_cast<std::uint8_t>(0xFFu >> (end % 8));
    }
    AppendStuffed(band.data(), band.size(), out);
    return true;
}
