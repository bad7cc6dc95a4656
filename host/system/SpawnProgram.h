// Starting a program fresh off Windows (posix_spawn): it inherits no lock
// or thread of its starter, no blocked signal, and only the descriptors it
// is given; standard input is /dev/null.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct SpawnSetup
{
    // (descriptor of the starter, number in the program), in order.
    std::vector<std::pair<int, int>> descriptors;
    // Standard output to /dev/null rather than the starter's.
    bool quietOutput = false;
    // In a process group of its own, which the terminal's Ctrl-C misses.
    bool ownProcessGroup = false;
};

// Starts program with arguments (arguments[0] its name as it sees it) and
// the environment of this process. The process id, or -1 with the error
// number in failure.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnSetup& setup, int& failure);
