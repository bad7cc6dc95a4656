// cancel_signaller <pid>: sets the cancel event of process <pid> from outside
// it, as a host's controlling process does. Exit codes: 0 set, 1 bad
// arguments, 2 no such event, 3 SetEvent failed.
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: cancel_signaller <pid>" << std::endl;
        return 1;
    }
    const std::string name = std::string("Local\\ZOVAZEDI_CANCELED_EVENT_") + argv[1];
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr)
    {
        std::cerr << "no event " << name << ": " << GetLastError() << std::endl;
        return 2;
    }
    const BOOL set = SetEvent(event);
    CloseHandle(event);
    return set ? 0 : 3;
}
