/*
 * Checks glob matching against a table in which each row holds a pattern, a text, whether case
 * counts and the expected answer. One loop runs the rows and names the failing pair, so a new rule
 * needs only a new row.
 */
#include "PathGlob.h"

#include <gtest/gtest.h>

namespace
{
struct GlobCase
{
    const char* pattern;
    const char* text;
    bool ignoreCase;
    bool matches;
};

// In *a*b*c against xaybzc the stars take x, y and z; without the final c nothing fits. A ] right
// after [ belongs to the set, and a [ that is never closed stands for itself.
const GlobCase kCases[] = {
    {"*.jpg", "a.jpg", false, true},
    {"*.jpg", ".jpg", false, true},
    {"*.jpg", "a.jpeg", false, false},
    {"*.jpg", "a.JPG", false, false},
    {"*.jpg", "a.JPG", true, true},
    {"draft-?", "draft-1", false, true},
    {"draft-?", "draft-12", false, false},
    {"draft-*", "draft-", false, true},
    {"IMG_[0-4]*", "IMG_3001.CR2", false, true},
    {"IMG_[0-4]*", "IMG_5001.CR2", false, false},
    {"IMG_[!0-4]*", "IMG_5001.CR2", false, true},
    {"[ab]c", "bc", false, true},
    {"[]]x", "]x", false, true},
    {"a[b", "a[b", false, true},
    {"*a*b*c", "xaybzc", false, true},
    {"*a*b*c", "xaybz", false, false},
    // '*' and '?' never match the folder separator.
    {"*.png", "sub/a.png", false, false},
    {"sub/*.png", "sub/a.png", false, true},
    {"sub/*", "sub/deeper/a.png", false, false},
    {"*/a.png", "x/a.png", false, true},
    {"s?b/a", "s/b/a", false, false},
    {"", "", false, true},
    {"", "a", false, false},
    {"*", "", false, true},
};

TEST(PathGlobTest, MatchesTheWholeTextAsTheShellDoes)
{
    for (const GlobCase& c : kCases)
    {
        EXPECT_EQ(MatchesGlob(c.pattern, c.text, c.ignoreCase), c.matches)
            << "'" << c.pattern << "' against '" << c.text << "'";
    }
}
} // namespace
