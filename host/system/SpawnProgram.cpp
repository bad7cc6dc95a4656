/*
 * Turns the setup into posix_spawn file actions and attributes, starts the program with them, and
 * releases both whether or not the start succeeded.
 */
#include "SpawnProgram.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnSetup& setup, int& failure)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
    {
        // These point into arguments, which outlives the call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (setup.quietOutput)
    {
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Runs after the opens above, so an entry aimed at 0 or 1 replaces /dev/null there.
    for (const auto& [from, to] : setup.descriptors)
    {
        posix_spawn_file_actions_adddup2(&files, from, to);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // Otherwise the program would inherit the calling thread's mask.
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (setup.ownProcessGroup)
    {
        // Group 0 stands for the child's own process id.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    // posix_spawn returns the error number itself.
    failure = ::posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return failure == 0 ? pid : -1;
}
