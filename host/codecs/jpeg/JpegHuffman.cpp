/*
 * Turns a table's code counts and symbols into lookups for both encoding and decoding. Build must
 * run first. Decode then resolves short codes by direct index and falls back to DecodeLong's
 * search by length.
 */
#include "JpegHuffman.h"

bool HuffmanCode::Build(const std::uint8_t counts[17], const std::uint8_t* symbols)
{
    *this = HuffmanCode{};
    unsigned next = 0;
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= 16; ++length)
    {
        maxCode_[length] = -1;
        // Maps a code to its symbol's index: with one code of length 2 and two of length 3, the
        // latter are 2 and 3, and offset -1 gives indexes 1 and 2.
        offset_[length] = static_cast<std::int32_t>(next) - static_cast<std::int32_t>(code);
        for (unsigned i = 0; i < counts[length]; ++i, ++code, ++next)
        {
            if (next >= 256)
            {
                return false;
            }
            symbols_[next] = symbols[next];
            code_[symbols[next]] = static_cast<std::uint16_t>(code);
            codeLength_[symbols[next]] = static_cast<std::uint8_t>(length);
            if (length <= kFastBits)
            {
                const unsigned spare = kFastBits - length;
                // Every value of the spare low bits gets the entry, so a length 8 code fills 4.
                for (std::uint32_t low = 0; low < (1u << spare); ++low)
                {
                    fast_[code << spare | low] =
                        Entry{symbols[next], static_cast<std::uint8_t>(length)};
                }
            }
        }
        if (counts[length] != 0)
        {
            maxCode_[length] = static_cast<std::int32_t>(code) - 1;
        }
        // The code of all ones is never one (libjpeg refuses such tables).
        if (code >= (1u << length))
        {
            return false;
        }
        code <<= 1;
    }
    return true;
}

bool HuffmanCode::DecodeLong(std::uint64_t bits, unsigned& symbol, unsigned& length) const
{
    for (unsigned l = kFastBits + 1; l <= 16; ++l)
    {
        const auto code = static_cast<std::int32_t>(bits >> (64 - l));
        // Comparing with the last code suffices, as shorter codes are already ruled out; -1 never
        // matches.
        if (code <= maxCode_[l])
        {
            symbol = symbols_[code + offset_[l]];
            length = l;
            return true;
        }
    }
    return false;
}
