// The DecodeApart tests' helper program: the commands of its platform.
#pragma once

#include "DecodeApart.h"

#include <sstream>
#include <string>

// Sets up the helper before it runs, as the test asks through its
// environment.
void PrepareHelper();

// Does what the command names, if it is one of this platform's (the rest of
// the file's words are its arguments); false for no such command.
bool MisbehaveHere(const std::string& what, std::istringstream& words, const PackedRgbSink& sink);
