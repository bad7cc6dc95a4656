// Runs a command and prints the peak resident memory of that process, as
// the kernel accounts it (getrusage of the child), in kilobytes:
//   peak_memory COMMAND [ARGS...]
// Prints "peak-rss-kb N" as its last line and exits with the command's status.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: peak_memory COMMAND [ARGS...]\n");
        return 2;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
    {
        std::perror("fork");
        return 2;
    }
    if (child == 0)
    {
        execvp(argv[1], argv + 1);
        std::perror("exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
    {
        std::perror("wait4");
        return 2;
    }
    std::printf("peak-rss-kb %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
