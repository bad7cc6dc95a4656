// Writes rotated.heic and rotated.avif (turned 90 degrees clockwise for
// viewing) and mirrored.heic (flipped left to right) into dir.
#pragma once

#include <string>

bool WriteTurnedHeics(const std::string& dir);
