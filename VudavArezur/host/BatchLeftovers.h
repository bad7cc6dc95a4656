// What a killed worker leaves beside its output.
#pragma once

#include <string>

// Removes the temporary files that SaveBitmap writes beside an output
// ("<output>.tmp-XXXXXX", see AtomicFile) and that a worker killed while
// writing leaves behind; beside the file a symbolic link names too.
void RemoveTemporaryFiles(const std::string& output);
