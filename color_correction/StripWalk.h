// How the script functions cut a bitmap into horizontal strips.
//
// A bitmap of H rows goes in strips of s = floor(H / 50) rows, or of all H
// rows when that is below 8. Strips run from row 0 for as long as more than
// s rows lie behind them; the remaining 1 to s rows (0 when H < 400) form a
// closing strip handled in the same iteration as the strip before it.
#pragma once

#include <cstdint>

namespace kav
{
class StripWalk
{
public:
    explicit StripWalk(std::uint32_t height) : m_height(height), m_row(0), m_rows(height)
    {
        const auto s = static_cast<std::int32_t>(double(height) / 50.0);
        if (s >= 8)
        {
            m_rows = static_cast<std::uint32_t>(s);
        }
    }

    std::uint32_t Row() const { return m_row; }
    std::uint32_t Rows() const { return m_rows; }

    // Percentage of the rows before the current strip, truncated.
    std::int32_t Percent() const
    {
        return static_cast<std::int32_t>(double(m_row) * 100.0 / double(m_height));
    }

    // Moves past the current strip; true when the rest is the closing strip.
    bool Advance()
    {
        m_row += m_rows;
        return std::uint64_t(m_height) <= std::uint64_t(m_row) + m_rows;
    }

    std::uint32_t ClosingRows() const { return m_height - m_row; }

private:
    std::uint32_t m_height;
    std::uint32_t m_row;
    std::uint32_t m_rows;
};

} // namespace kav
