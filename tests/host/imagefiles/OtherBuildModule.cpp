// A codec module as another build of the host would make it: its build
// string is not this build's. The host must refuse it before any call.
#undef VUDAV_CODEC_MODULE_BUILD
#define VUDAV_CODEC_MODULE_BUILD "other-build"
#include "CodecModule.h"

VUDAV_CODEC_MODULE_EXPORT const CodecModule* vudav_codec_module()
{
    static const CodecModule module = {
        kCodecModuleBuild, kCodecModuleLayout, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &module;
}
