#include "JpegMcuIndex.h"

#include "JpegRestarts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Zero bytes after the coded data: more than the longest MCU (10 blocks of
// 64 codes of 16 bits with 15 more bits each), so a walk that starts
// before the end never reads past the buffer.
constexpr std::size_t kPadding = 4096;

struct Record
{
    std::uint64_t bit;
    // Sums of DC differences, modulo 2^32: a walk over bytes that are not
    // its MCUs may sum anything.
    std::uint32_t dc[kMaxScanComponents];
    // Counts the codes no table has that the walk stepped over: records of
    // different epochs are not of one walk.
    std::uint32_t epoch;
};

struct Walk
{
    std::vector<Record> records;
    std::uint64_t bit = 0;
    std::uint32_t dc[kMaxScanComponents] = {};
    std::uint32_t epoch = 0;
    std::size_t meet = 0; // the record at which the next walk was met

    void Mark()
    {
        Record r;
        r.bit = bit;
        std::memcpy(r.dc, dc, sizeof dc);
        r.epoch = epoch;
        records.push_back(r);
    }
};

// The next bits from a bit of the data, the first highest in word: 56 at
// least after Refill (a code and its coefficient's bits take at most 31).
// Refill adds what word lacks without a branch: the bits it ORs in below
// those it holds are the same bits again.
class Reader
{
public:
    Reader(const std::uint8_t* data, std::uint64_t bit) : data_(data), next_(data + bit / 8)
    {
        Refill();
        Skip(static_cast<unsigned>(bit % 8));
    }
    void Refill()
    {
        std::uint64_t load;
        std::memcpy(&load, next_, sizeof load);
        word |= ToBigEndian(load) >> count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }
    void Skip(unsigned bits)
    {
        word <<= bits;
        count_ -= bits;
    }
    // Whether word holds fewer than bits.
    bool Below(unsigned bits) const { return count_ < bits; }
    std::uint64_t Bit() const { return static_cast<std::uint64_t>(next_ - data_) * 8 - count_; }

    std::uint64_t word = 0;

private:
    static std::uint64_t ToBigEndian(std::uint64_t load)
    {
#if defined(_MSC_VER) && !defined(__clang__)
        return _byteswap_uint64(load);
#else
        return __builtin_bswap64(load);
#endif
    }

    const std::uint8_t* data_;
    const std::uint8_t* next_;
    unsigned count_ = 0;
};

// An AC code's bits with its coefficient's and how far it moves along the
// block's 63 coefficients (past the end for the end of block).
struct AcStep
{
    std::uint8_t bits;
    std::uint8_t step;
};

AcStep StepOf(unsigned symbol, unsigned length)
{
    const unsigned run = symbol >> 4;
    const unsigned size = symbol & 15;
    const unsigned step = size != 0 ? run + 1 : run == 15 ? 16 : 64;
    return AcStep{static_cast<std::uint8_t>(length + size), static_cast<std::uint8_t>(step)};
}

// By the next kStepBits bits: the first AC code's step and, where a second
// code with its bits follows within them, both codes' together (the
// second holds where the first does not end the block). 0 bits for codes
// longer than kStepBits and for none.
constexpr unsigned kStepBits = 11;
struct AcPair
{
    AcStep first;
    AcStep both;
};

struct AcSteps
{
    AcPair fast[1u << kStepBits];

    void Build(const HuffmanCode& code)
    {
        for (std::uint64_t prefix = 0; prefix < (1u << kStepBits); ++prefix)
        {
            const std::uint64_t bits = prefix << (64 - kStepBits);
            unsigned symbol = 0;
            unsigned length = 0;
            AcPair& pair = fast[prefix];
            pair = AcPair{};
            if (!code.Decode(bits, symbol, length) || length > kStepBits)
            {
                continue;
            }
            pair.first = StepOf(symbol, length);
            const unsigned used = pair.first.bits;
            if (pair.first.step == 64 || used >= kStepBits ||
                !code.Decode(bits << used, symbol, length))
            {
                continue;
            }
            const AcStep second = StepOf(symbol, length);
            if (used + second.bits <= kStepBits)
            {
                pair.both = AcStep{static_cast<std::uint8_t>(used + second.bits),
                                   static_cast<std::uint8_t>(pair.first.step + second.step)};
            }
        }
    }
};

// The scan's codes as a walk takes them.
struct Walker
{
    const std::uint8_t* data;
    const ScanShape* shape;
    AcSteps steps[4];

    // Steps over one MCU from bit, adding its DC differences to dc; false
    // at a code that no table has.
    bool Mcu(std::uint64_t& bit, std::uint32_t* dc) const
    {
        Reader in(data, bit);
        for (const ScanShape::Block& block : shape->blocks)
        {
            in.Refill();
            unsigned symbol = 0;
            unsigned length = 0;
            if (!shape->dc[block.dcTable].Decode(in.word, symbol, length) || symbol > 15)
            {
                return false;
            }
            if (symbol != 0)
            {
                const auto value = static_cast<std::uint32_t>((in.word << length) >> (64 - symbol));
                dc[block.component] +=
                    value < (1u << (symbol - 1)) ? value - (1u << symbol) + 1 : value;
            }
            in.Skip(length + symbol);
            const AcPair* fast = steps[block.acTable].fast;
            for (unsigned k = 1; k < 64;)
            {
                if (in.Below(31))
                {
                    in.Refill();
                }
                const AcPair pair = fast[in.word >> (64 - kStepBits)];
                AcStep s = pair.first;
                if (s.bits == 0)
                {
                    if (!shape->ac[block.acTable].Decode(in.word, symbol, length))
                    {
                        return false;
                    }
                    s = StepOf(symbol, length);
                }
                else if (pair.both.bits != 0 && k + s.step < 64)
                {
                    s = pair.both;
                }
                in.Skip(s.bits);
                k += s.step;
            }
        }
        bit = in.Bit();
        return true;
    }
};

// The first 0xFF byte of data from from on, end where none is before it.
std::size_t NextFF(const unsigned char* data, std::size_t from, std::size_t end)
{
    const void* found = std::memchr(data + from, 0xFF, end - from);
    return found == nullptr
               ? end
               : static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data);
}

std::unique_ptr<Walker> WalkerOf(const ScanShape& shape, const PlainData& plain)
{
    auto walker = std::make_unique<Walker>();
    walker->data = plain.bytes.get();
    walker->shape = &shape;
    for (int i = 0; i < 4; ++i)
    {
        walker->steps[i].Build(shape.ac[i]);
    }
    return walker;
}

// Walks from walk.bit, marking each MCU start, to the first at or after
// end. At a code no table has the walk starts afresh a bit further on, in
// a new epoch: a walk from a guessed start finds its step so, and the
// first walk may step past the last MCU into the bits that pad its byte.
void WalkPart(const Walker& walker, std::uint64_t end, Walk& walk)
{
    // Kept here, off the walk that shares a cache line with the next.
    std::uint64_t bit = walk.bit;
    std::uint32_t dc[kMaxScanComponents];
    std::memcpy(dc, walk.dc, sizeof dc);
    std::uint32_t epoch = walk.epoch;
    while (bit < end)
    {
        Record r;
        r.bit = bit;
        std::memcpy(r.dc, dc, sizeof dc);
        r.epoch = epoch;
        if (walker.Mcu(bit, dc))
        {
            walk.records.push_back(r);
        }
        else
        {
            bit = r.bit + 1;
            std::memcpy(dc, r.dc, sizeof dc);
            ++epoch;
        }
    }
    walk.bit = bit;
    std::memcpy(walk.dc, dc, sizeof dc);
    walk.epoch = epoch;
}

// Walks on from the end of walk to an MCU start that next marked; false
// where it passes them all.
bool WalkToMeet(const Walker& walker, const Walk& next, Walk& walk, std::size_t& met)
{
    std::size_t j = 0;
    for (;;)
    {
        while (j < next.records.size() && next.records[j].bit < walk.bit)
        {
            ++j;
        }
        if (j == next.records.size())
        {
            return false;
        }
        walk.Mark();
        if (next.records[j].bit == walk.bit)
        {
            walk.meet = walk.records.size() - 1;
            met = j;
            return true;
        }
        if (!walker.Mcu(walk.bit, walk.dc))
        {
            return false;
        }
    }
}
} // namespace

bool Unstuff(const unsigned char* data, std::size_t size, unsigned threads, PlainData& plain,
             std::size_t& marker, std::size_t minPartBytes)
{
    // Parts of minPartBytes at least, none starting at the 0x00 after a 0xFF;
    // each counts its stuffed bytes and finds its first marker, then, at
    // the place the counts of the parts before give it, copies its bytes
    // up to the scan's first marker without them.
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(threads, size / std::max<std::size_t>(minPartBytes, 1)));
    std::vector<std::size_t> begin(parts + 1, size);
    begin[0] = 0;
    for (std::size_t i = 1; i < parts; ++i)
    {
        begin[i] = std::max(size / parts * i, begin[i - 1]);
        while (begin[i] < size && data[begin[i] - 1] == 0xFF)
        {
            ++begin[i];
        }
    }
    std::vector<std::size_t> stuffed(parts, 0);
    std::vector<std::size_t> markers(parts, size);
    auto scan = [&](std::size_t i, std::uint8_t* out)
    {
        std::size_t in = begin[i];
        const std::size_t end = begin[i + 1];
        while (in < end)
        {
            const std::size_t at = NextFF(data, in, end);
            const bool isStuffed = at < end && at + 1 < size && data[at + 1] == 0x00;
            const std::size_t to = at < end && isStuffed ? at + 1 : at;
            if (out != nullptr)
            {
                std::memcpy(out, data + in, to - in);
                out += to - in;
            }
            if (at < end && !isStuffed)
            {
                markers[i] = at;
                return;
            }
            stuffed[i] += at < end ? 1 : 0;
            in = at + 2;
        }
    };
    std::string failure;
    RunBands(
        static_cast<std::uint32_t>(parts), threads,
        [&](std::uint32_t i, std::vector<unsigned char>&, std::string&)
        {
            scan(i, nullptr);
            return true;
        },
        failure);
    std::size_t last = 0;
    while (last < parts && markers[last] == size)
    {
        ++last;
    }
    if (last == parts || markers[last] + 1 >= size)
    {
        return false;
    }
    marker = markers[last];
    std::vector<std::size_t> offset(last + 1, 0);
    for (std::size_t i = 1; i <= last; ++i)
    {
        offset[i] = offset[i - 1] + (begin[i] - begin[i - 1]) - stuffed[i - 1];
    }
    const std::size_t bytes = marker - begin[last] - stuffed[last] + offset[last];
    // Not zeroed first: the copies are the first to write its pages, on
    // their threads.
    plain.bytes.reset(new std::uint8_t[bytes + kPadding]);
    plain.size = bytes;
    std::fill(plain.bytes.get() + bytes, plain.bytes.get() + bytes + kPadding, 0);
    std::fill(stuffed.begin(), stuffed.end(), 0);
    return RunBands(
        static_cast<std::uint32_t>(last + 1), threads,
        [&](std::uint32_t i, std::vector<unsigned char>&, std::string&)
        {
            scan(i, plain.bytes.get() + offset[i]);
            return true;
        },
        failure);
}

bool UnstuffIntervals(const unsigned char* data, std::size_t size, PlainData& plain,
                      std::vector<std::size_t>& starts)
{
    plain.bytes.reset(new std::uint8_t[size + kPadding]);
    starts.assign(1, 0);
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < size)
    {
        const std::size_t at = NextFF(data, in, size);
        const std::size_t to = at < size ? at + 1 : at;
        std::memcpy(plain.bytes.get() + out, data + in, to - in);
        out += to - in;
        if (at + 1 >= size)
        {
            if (at < size)
            {
                return false; // a 0xFF at the end
            }
            break;
        }
        const unsigned char code = data[at + 1];
        if (code >= 0xD0 && code <= 0xD7)
        {
            --out; // the marker's 0xFF
            starts.push_back(out);
        }
        else if (code != 0x00)
        {
            return false;
        }
        in = at + 2;
    }
    plain.size = out;
    std::fill(plain.bytes.get() + out, plain.bytes.get() + out + kPadding, 0);
    return true;
}

bool IntervalsFillTheirData(const ScanShape& shape, const PlainData& plain,
                            const std::vector<std::size_t>& starts, unsigned interval,
                            std::uint64_t mcus)
{
    if (plain.bytes == nullptr || shape.blocks.empty() || shape.blocks.size() > 10 ||
        interval == 0 || (mcus + interval - 1) / interval != starts.size())
    {
        return false;
    }
    const std::unique_ptr<Walker> walker = WalkerOf(shape, plain);
    std::uint32_t dc[kMaxScanComponents] = {};
    for (std::size_t k = 0; k < starts.size(); ++k)
    {
        const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1] : plain.size;
        std::uint64_t bit = std::uint64_t{starts[k]} * 8;
        const std::uint64_t count = std::min<std::uint64_t>(interval, mcus - k * interval);
        for (std::uint64_t m = 0; m < count; ++m)
        {
            if (!walker->Mcu(bit, dc) || bit > end * 8)
            {
                return false;
            }
        }
        if ((bit + 7) / 8 != end)
        {
            return false;
        }
    }
    return true;
}

std::uint64_t CodedBits(const PlainData& plain)
{
    return std::uint64_t{plain.size} * 8;
}

bool FindMcuStarts(const PlainData& plain, const ScanShape& shape,
                   const std::vector<std::uint64_t>& wanted, unsigned threads,
                   std::vector<McuStart>& starts, std::uint64_t minPartBits)
{
    if (plain.bytes == nullptr || shape.blocks.empty() || shape.blocks.size() > 10 ||
        shape.components > kMaxScanComponents)
    {
        return false;
    }
    const std::uint64_t dataBits = CodedBits(plain);
    const auto parts = static_cast<unsigned>(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(threads, dataBits / std::max<std::uint64_t>(minPartBits, 1))));
    std::vector<std::uint64_t> bounds(parts + 1);
    for (unsigned t = 0; t <= parts; ++t)
    {
        bounds[t] = dataBits * t / parts / 8 * 8;
    }
    std::vector<Walk> walks(parts);
    std::string failure;
    const std::unique_ptr<Walker> walker = WalkerOf(shape, plain);
    if (!RunBands(
            parts, threads,
            [&](std::uint32_t t, std::vector<unsigned char>&, std::string&)
            {
                walks[t].bit = bounds[t];
                // An MCU takes two bits a block at least.
                walks[t].records.reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(shape.mcus / parts, (bounds[t + 1] - bounds[t]) /
                                                                    (2 * shape.blocks.size())) +
                    64));
                WalkPart(*walker, bounds[t + 1], walks[t]);
                // The end of the last MCU, where the walk ends at the data's end.
                if (t + 1 == parts)
                {
                    walks[t].Mark();
                }
                return true;
            },
            failure))
    {
        return false;
    }
    std::vector<std::size_t> met(parts, 0);
    if (parts > 1 && !RunBands(
                         parts - 1, threads,
                         [&](std::uint32_t t, std::vector<unsigned char>&, std::string&)
                         { return WalkToMeet(*walker, walks[t + 1], walks[t], met[t + 1]); },
                         failure))
    {
        return false;
    }
    // Join the walks from the first: walk t holds MCUs first[t] on from its
    // record met[t], with the DC sums of the walks before it added.
    starts.assign(wanted.size(), McuStart{});
    std::size_t w = 0;
    std::uint64_t first = 0;
    std::uint32_t dc[kMaxScanComponents] = {};
    for (unsigned t = 0; t < parts && w < wanted.size(); ++t)
    {
        const Walk& walk = walks[t];
        const std::size_t from = met[t];
        const std::size_t end = t + 1 < parts ? walk.meet : walk.records.size();
        const Record& base = walk.records[from];
        if (t + 1 < parts && walk.records[end].epoch != base.epoch)
        {
            return false;
        }
        for (; w < wanted.size() && wanted[w] < first + (end - from); ++w)
        {
            if (wanted[w] < first)
            {
                return false;
            }
            const Record& r = walk.records[from + (wanted[w] - first)];
            if (r.epoch != base.epoch)
            {
                return false;
            }
            starts[w].bit = r.bit;
            for (unsigned c = 0; c < shape.components; ++c)
            {
                starts[w].dc[c] = static_cast<std::int32_t>(dc[c] + r.dc[c] - base.dc[c]);
            }
        }
        if (t + 1 < parts)
        {
            for (unsigned c = 0; c < shape.components; ++c)
            {
                dc[c] += walk.records[end].dc[c] - base.dc[c];
            }
            first += end - from;
        }
    }
    return w == wanted.size();
}
