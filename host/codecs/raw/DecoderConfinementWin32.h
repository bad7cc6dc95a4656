// The confinement of a decoding helper on Windows (DecodeApartWin32.cpp):
// a restricted token at low integrity for the helper's process and a job
// object that holds it. Each throws ImageError ("cannot confine the
// decoder (...)") when Windows refuses a part: the helper is never started
// unconfined.
#pragma once

#include "ImageCodec.h"

#include <memory>

#include <windows.h>

// A handle, closed when it goes.
struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        {
            ::CloseHandle(handle);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The host's token without privileges, at low integrity: what the helper
// runs under.
Handle RestrictedToken();

// A job that ends its process with the host's handle to it, lets it start
// no other, keeps it off the desktop and within the memory the limits
// give a decoder.
Handle ConfiningJob(const ImageLimits& limits);

// Puts the suspended process into the job; one that cannot be is ended.
void PutIntoJob(HANDLE job, HANDLE process);
