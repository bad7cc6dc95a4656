// The worker processes of a batch: fresh host processes started with their
// own command line, each with its own cancel event, their standard output
// and error collected. They are shielded from the terminal's Ctrl-C; the
// batch interrupt handler counts it, and the batch decides. The batch's own
// cancel event, set by another process, counts as Ctrl-C too.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct FinishedWorker
{
    int id = 0;
    int status = 0;     // the exit status, or 128 + the signal that ended it
    std::string output; // the end of its standard output and error
};

class BatchWorkers
{
public:
    // Installs the batch interrupt handler: Ctrl-C, and off Windows SIGTERM
    // and SIGHUP, which count as two Ctrl-C.
    BatchWorkers();
    // Ends the workers still running, as Kill does.
    ~BatchWorkers();

    BatchWorkers(const BatchWorkers&) = delete;
    BatchWorkers& operator=(const BatchWorkers&) = delete;

    // Starts program with argv (argv[0] included), which is to write the
    // file output. Its id (>= 0), or -1 with a message.
    int Start(const std::string& program, const std::vector<std::string>& argv,
              const std::string& output, std::string& error);

    // Waits at most milliseconds for workers to end or an interrupt to come;
    // returns the workers that ended.
    std::vector<FinishedWorker> Wait(int milliseconds);

    // Sets the cancel event of every running worker that has made one; the
    // plug-in call it runs stops at its next strip.
    void CancelAll();

    // Ends every running worker at once and waits until each has gone,
    // removing the temporary file of a save under way and the cancel event
    // that each leaves.
    void KillAll();

    // The workers started from now on start threads for at most cores
    // cores each (UsableCores), through their inherited environment.
    static void ShareCores(unsigned cores);

    std::size_t Running() const;

    // The process id of a running worker; 0 once it has ended.
    long ProcessId(int id) const;

    // Interrupts received so far: Ctrl-C and the like, and the times another
    // process set this process's own cancel event.
    int Interrupts() const;
    // The exit status for an interrupted batch: 128 + the first signal.
    int InterruptedStatus() const;

    // Kept by BatchWorkersState.h, for the platform's half of the class.
    struct State;

private:
    std::unique_ptr<State> m_state;
};
