// libjpeg's errors as the host takes them: the message kept and a longjmp
// back to the setjmp of the calling function; warnings (a truncated file,
// corrupt data) count as errors, so a damaged file is refused rather than
// padded with gray. Every call into libjpeg sits in a small function whose
// frame holds nothing with a destructor and changes no local after its
// setjmp.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // While the header is read: stray bytes between its segments skipped.
    bool inHeader;
    long strayHeaderBytes;
};

void InitErrors(ErrorManager* err);

// Throws ImageError "what (the message)".
[[noreturn]] void Throw(const char* what, const ErrorManager& err);
