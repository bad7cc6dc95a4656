// Writes the test's small DNG file.
#pragma once

#include <string>

bool WriteDng(const std::string& path);
