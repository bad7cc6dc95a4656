// Shell-style patterns for --exclude: '*' any run of characters, '?' one,
// "[abc]", "[a-z]" and "[!abc]" one of a set; none of them matches '/'.
#pragma once

#include <string>

// Whether text matches pattern as a whole; without case when ignoreCase.
bool MatchesGlob(const std::string& pattern, const std::string& text, bool ignoreCase = false);
