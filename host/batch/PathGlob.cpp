/*
 * Matches a whole text against a shell-style pattern without recursion, walking both with one
 * index each. MatchesGlob asks InSet about a bracket expression and compares ordinary characters
 * through Fold. When a character does not fit, it goes back to the last '*' and lets that star
 * take one more character; earlier stars are not revisited.
 */
#include "PathGlob.h"

#include <cctype>

namespace
{
char Fold(char c, bool ignoreCase)
{
    // tolower is undefined for negative values, which bytes above 127 have where char is signed,
    // hence the cast.
    return ignoreCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

// Whether c is in the set that starts after '[' at pattern[at]; sets end
// at the ']' found, which moves past it. A '[' without its ']' is itself.
bool InSet(const std::string& pattern, std::size_t& at, char c, bool ignoreCase, bool& isSet)
{
    std::size_t i = at;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated)
    {
        ++i;
    }
    bool found = false;
    // A ']' in first place is a member and does not end the set: "[]a]" takes ']' or 'a'.
    bool first = true;
    for (; i < pattern.size() && (first || pattern[i] != ']'); ++i, first = false)
    {
        char low = Fold(pattern[i], ignoreCase);
        char high = low;
        // In "[a-c]" i jumps from 'a' to 'c'. In "[a-]" the '-' stands before the closing ']', so
        // it is a member of its own.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']')
        {
            high = Fold(pattern[i + 2], ignoreCase);
            i += 2;
        }
        const char folded = Fold(c, ignoreCase);
        found = found || (low <= folded && folded <= high);
    }
    isSet = i < pattern.size();
    if (!isSet)
    {
        return c == '[';
    }
    at = i + 1;
    return found != negated;
}
} // namespace

bool MatchesGlob(const std::string& pattern, const std::string& text, bool ignoreCase)
{
    // Iterative matching with one back-track point, the last '*' seen.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starPattern = std::string::npos;
    std::size_t starText = 0;
    while (t < text.size())
    {
        bool advanced = false;
        if (p < pattern.size() && pattern[p] == '*')
        {
            // For "a*c" and "abbc", starPattern is 2 and starText 1; 'c' fails at 1 and 2, then
            // fits at 3.
            starPattern = ++p;
            starText = t;
            continue;
        }
        // A '/' in the text skips this branch, so even "[!a]" cannot take it.
        if (p < pattern.size() && text[t] != '/')
        {
            if (pattern[p] == '?')
            {
                ++p;
                advanced = true;
            }
            else if (pattern[p] == '[')
            {
                std::size_t at = p + 1;
                bool isSet = false;
                if (InSet(pattern, at, text[t], ignoreCase, isSet))
                {
                    p = isSet ? at : p + 1;
                    advanced = true;
                }
            }
            else if (Fold(pattern[p], ignoreCase) == Fold(text[t], ignoreCase))
            {
                ++p;
                advanced = true;
            }
        }
        else if (p < pattern.size() && pattern[p] == '/' && text[t] == '/')
        {
            ++p;
            advanced = true;
        }
        if (advanced)
        {
            ++t;
            continue;
        }
        // Let the last '*' take one more character, never a '/'.
        if (starPattern == std::string::npos || text[starText] == '/')
        {
            return false;
        }
        p = starPattern;
        t = ++starText;
    }
    // The text is used up; stars left over match nothing, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == '*')
    {
        ++p;
    }
    return p == pattern.size();
}
