// What keeps a decoder's helper program from reaching anything of the
// user's: see DecoderConfinement.cpp.
#pragma once

// Leaves this process its memory, threads, pipes of its own and the
// descriptors it has; anything else fails with EPERM. False (errno set) if
// the kernel refused the filter. Where no filter is written for the
// system, does nothing and returns true.
bool ConfineDecoder();
