// The worker processes of a batch: fresh host processes started with their
// own command line, or serving workers that run photo after photo, each
// with its own cancel event, their standard output and error collected. They are shielded from the
// terminal's Ctrl-C; the batch interrupt handler counts it, and the batch decides. The batch's own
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
    // Whether the process has ended: a serving worker that finished a photo
    // and waits for the next has not.
    bool ended = true;
    // Whether it was running something: a serving worker that ended
    // between photos was not, and its status and output are no photo's.
    bool photo = true;
    // Whether a serving worker that finished a photo is to be replaced: the
    // photo's run changed what the next would inherit (the working folder,
    // the environment).
    bool spent = false;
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

    // Starts program with argv as a serving worker, which runs photo after
    // photo handed to it through pipes (BatchChannel.h); "--batch-worker"
    // and its pipes are added to argv. Its id, or -1 with a message.
    int StartServing(const std::string& program, const std::vector<std::string>& argv,
                     std::string& error);

    // Hands the idle serving worker id one photo's run (a command line as
    // Start takes), which is to write the file output. Wait reports the
    // photo's end with the status its run returned and what it printed,
    // or with the worker's own end. False with a message when the worker
    // cannot take it (it has ended).
    bool Hand(int id, const std::vector<std::string>& run, const std::string& output,
              std::string& error);

    // Closes the pipe of the serving worker id: it ends once it has
    // finished its photo, if it runs one.
    void Retire(int id);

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
