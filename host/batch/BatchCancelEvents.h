// The cancel events of a batch's workers, reached by their process ids.
#pragma once

#include <string>

// "Local\ZOVAZEDI_CANCELED_EVENT_<pid>" of the process pid.
std::string WorkerCancelEventName(long pid);

// Sets the worker's cancel event. False when it has none (yet or any more).
bool SetWorkerCancelEvent(long pid);

// This process's own cancel event, made afresh: another process of the
// same user sets it to cancel the batch as Ctrl-C does. Null on failure.
void* CreateBatchCancelEvent();

// Whether the event was set since the last look; resets it.
bool TakeCancelRequest(void* event);

// Removes the name of the cancel event of a worker that ended without
// closing it (a worker that was killed). Only once it is gone.
void RemoveLeftCancelEvent(long pid);
