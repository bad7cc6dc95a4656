// set_cancel_event PID: sets the cancel event of the host process PID from
// another process, as any program of the same user may.
#include "PlatformCalls.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: set_cancel_event PID\n");
        return 2;
    }
    const std::string name = std::string("Local\\ZOVAZEDI_CANCELED_EVENT_") + argv[1];
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr)
    {
        std::fprintf(stderr, "set_cancel_event: no event %s (error %u)\n", name.c_str(),
                     static_cast<unsigned>(GetLastError()));
        return 1;
    }
    const BOOL set = SetEvent(event);
    CloseHandle(event);
    return set ? 0 : 1;
}
