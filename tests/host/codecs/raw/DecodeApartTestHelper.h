// The DecodeApart tests' helper program: the commands of its platform.
#pragma once

#include "DecodeApart.h"

#include <sstream>
#include <string>

// Does what the command names, if it is one of this platform's (the rest of
// the file's words are its arguments); false for no such command.
bool MisbehaveHere(const std::string& what, std::istringstream& words, const PackedRgbSink& sink);
