// The cancel events of a batch's workers, reached by their process ids.
#pragma once

#include <string>

// "Local\ZOVAZEDI_CANCELED_EVENT_<pid>" of the process pid.
std::string WorkerCancelEventName(long pid);

// Sets the worker's cancel event. False when it has none (yet or any more).
bool SetWorkerCancelEvent(long pid);

// Removes the name of the cancel event of a worker that ended without
// closing it (a worker that was killed). Only once it is gone.
void RemoveLeftCancelEvent(long pid);
