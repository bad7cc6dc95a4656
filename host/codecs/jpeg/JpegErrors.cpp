#include "JpegErrors.h"

#include "ImageCodec.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <jerror.h>

namespace
{
[[noreturn]] void Fail(j_common_ptr cinfo)
{
    const int error = errno;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_FILE_WRITE && error != 0)
    {
        // The reason of the failed write (a full disk, say), not a guess.
        std::snprintf(err->message, sizeof err->message, "write failed: %s", std::strerror(error));
    }
    else
    {
        (*cinfo->err->format_message)(cinfo, err->message);
    }
    std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // A few bytes between the header's segments (some editors leave them)
    // cost no pixels; more are a damaged segment, and any other warning is
    // damage too.
    constexpr long kMaxStrayHeaderBytes = 64;
    if (level < 0 && err->inHeader && cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA &&
        err->strayHeaderBytes + cinfo->err->msg_parm.i[0] <= kMaxStrayHeaderBytes)
    {
        err->strayHeaderBytes += cinfo->err->msg_parm.i[0];
        return;
    }
    if (level < 0)
    {
        Fail(cinfo);
    }
}
} // namespace

void InitErrors(ErrorManager* err)
{
    jpeg_std_error(&err->pub);
    err->pub.error_exit = &Fail;
    err->pub.emit_message = &OnMessage;
    err->message[0] = '\0';
    err->inHeader = false;
    err->strayHeaderBytes = 0;
}

void Throw(const char* what, const ErrorManager& err)
{
    throw ImageError(std::string(what) + " (" + err.message + ")");
}
