// What a killed worker leaves behind: the temporary file of a save under
// way, named as AtomicFile names it (".vudavarezur-PID-XXXXXX" in the folder
// of the file it replaces, PID the worker's process id).
#pragma once

#include <string>
#include <vector>

// Whether a file name is one of AtomicFile's temporary names (or of the
// name without the process id that earlier versions gave).
bool IsTemporaryName(const std::string& name);

// The process id a temporary name carries; 0 for a name without one.
long TemporaryWriter(const std::string& name);

// The temporary files that the process pid has open; read before the
// process is killed. Empty where the system does not tell (off Linux).
std::vector<std::string> OpenTemporaryFiles(long pid);

// The temporary files beside output: in its folder, and in the folder of
// the file it names when it is a symbolic link.
std::vector<std::string> TemporaryFilesBeside(const std::string& output);

// Those of TemporaryFilesBeside(output) that process pid wrote; none for an
// empty output.
std::vector<std::string> TemporaryFilesOf(long pid, const std::string& output);

// Removes those of paths that still exist; on Windows only those nobody
// has open (a file open for writing cannot be deleted there).
void RemoveFiles(const std::vector<std::string>& paths);
