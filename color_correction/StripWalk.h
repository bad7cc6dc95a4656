// How the script functions walk a bitmap in horizontal strips.
//
// A bitmap of H rows goes in strips of s = floor(H / 50) rows, or of all H
// rows when that is below 8. Strips run from row 0 for as long as more than
// s rows lie behind them; the remaining 1 to s rows (0 when H < 400) form a
// closing strip handled in the same iteration as the strip before it.
#pragma once

#include "CImageColor.h"
#include "OutputStuff.h"

#include <lua.hpp>

#include <cstdint>

namespace kav
{
// The strip plan of one bitmap: where the current strip starts, its rows,
// and the progress before it.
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

// One strip handed to a script function: STAGE_FIRST for the first,
// STAGE_MIDDLE for the others, STAGE_LAST for the closing strip.
struct Strip
{
    std::uint32_t row;
    std::uint32_t rows;
    FilterStage stage;
};

// What an iteration does when its progress report finds the call canceled.
enum class OnCancel
{
    kStopAtOnce,  // its strip is not handled
    kFinishStrip, // its strip is handled all the same; no further one
};

// Walks the strips of a bitmap of height rows. Each iteration reports its
// progress as "<name>:%<n>" (where a cancel is noticed and "<name>:FALSE"
// sent) and hands its strip to handle, which returns false when it failed,
// after sending its own status. The closing strip follows in the iteration
// that reaches it, unless that iteration was canceled or failed. True when
// every strip was handled.
template <class HandleStrip>
bool WalkStrips(lua_State* L, const char* name, std::uint32_t height, OnCancel onCancel,
                HandleStrip handle)
{
    StripWalk walk(height);
    for (FilterStage stage = STAGE_FIRST;; stage = STAGE_MIDDLE)
    {
        bool goOn = true;
        if (!ReportProgress(L, name, walk.Percent()))
        {
            CallBackFalse(L, name);
            if (onCancel == OnCancel::kStopAtOnce)
            {
                return false;
            }
            goOn = false;
        }
        if (!handle(Strip{walk.Row(), walk.Rows(), stage}))
        {
            goOn = false;
        }
        const bool closing = walk.Advance();
        if (!goOn)
        {
            return false;
        }
        if (closing)
        {
            return handle(Strip{walk.Row(), walk.ClosingRows(), STAGE_LAST});
        }
    }
}
} // namespace kav
