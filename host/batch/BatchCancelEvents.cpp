#include "BatchCancelEvents.h"

#include "PlatformCalls.h"

std::string WorkerCancelEventName(long pid)
{
    return "Local\\ZOVAZEDI_CANCELED_EVENT_" + std::to_string(pid);
}

bool SetWorkerCancelEvent(long pid)
{
    const std::string name = WorkerCancelEventName(pid);
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr)
    {
        return false;
    }
    const bool set = SetEvent(event) != 0;
    CloseHandle(event);
    return set;
}

void* CreateBatchCancelEvent()
{
    const std::string name = WorkerCancelEventName(static_cast<long>(_getpid()));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (event != nullptr)
    {
        ResetEvent(event);
    }
    return event;
}

bool TakeCancelRequest(void* event)
{
    if (event == nullptr || WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
    {
        return false;
    }
    ResetEvent(event);
    return true;
}

void RemoveLeftCancelEvent(long pid)
{
    // Windows closes a process's handles when it ends, and its events with
    // them. The shared-memory events elsewhere outlive a killed creator: a
    // new handle takes such a name over, and closing it removes the name.
    const std::string name = WorkerCancelEventName(pid);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (event != nullptr)
    {
        CloseHandle(event);
    }
}
