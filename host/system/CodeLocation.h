// Where the code that is running lies on disk, for finding the files
// installed beside it (helper programs, codec modules) without trusting the
// current directory or the environment.
#pragma once

#include <string>

// The directory, with its trailing separator, of the library or program
// that holds this code: the image files library, or a program linked with
// it statically. UTF-8 on Windows. Empty when the system cannot say.
std::string CodeDirectory();
