// Canonical Huffman codes of a JPEG table (its 16 counts of codes by length
// and its symbols), decoded and encoded outside libjpeg: to walk coded data
// without decoding its coefficients, and to write a few symbols of one's
// own in the file's own codes.
#pragma once

#include <cstdint>

class HuffmanCode
{
public:
    // counts[l] codes of length l (l = 1 to 16; counts[0] unused) for the
    // symbols in order. False where they are no valid code (more codes of
    // a length than there is room for, more than 256 symbols).
    bool Build(const std::uint8_t counts[17], const std::uint8_t* symbols);

    // The symbol whose code starts bits (the next 64 bits, the first one
    // highest) and its code's length; false where no code starts them.
    bool Decode(std::uint64_t bits, unsigned& symbol, unsigned& length) const
    {
        const Entry e = fast_[bits >> (64 - kFastBits)];
        if (e.length != 0)
        {
            symbol = e.symbol;
            length = e.length;
            return true;
        }
        return DecodeLong(bits, symbol, length);
    }

    // Whether symbol has a code; its code and length.
    bool Has(unsigned symbol) const { return codeLength_[symbol & 0xFF] != 0; }
    std::uint32_t CodeOf(unsigned symbol) const { return code_[symbol & 0xFF]; }
    unsigned LengthOf(unsigned symbol) const { return codeLength_[symbol & 0xFF]; }

private:
    static constexpr unsigned kFastBits = 10;
    struct Entry
    {
        std::uint8_t symbol;
        std::uint8_t length; // 0: a longer code
    };
    bool DecodeLong(std::uint64_t bits, unsigned& symbol, unsigned& length) const;

    Entry fast_[1u << kFastBits] = {};
    // Per length: the last code (-1 for none) and the index of its first
    // symbol less its first code.
    std::int32_t maxCode_[17] = {};
    std::int32_t offset_[17] = {};
    std::uint8_t symbols_[256] = {};
    std::uint16_t code_[256] = {};
    std::uint8_t codeLength_[256] = {};
};
