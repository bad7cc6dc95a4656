// vudav-codec-tiff: TIFF's reader through libtiff (the writer is the
// host's own).
#include "CodecModule.h"

namespace
{
void Decode(std::FILE* file, const ImageLimits& limits, ImageNotices& notices, DecodedImage* image,
            CodecCall* call) noexcept
{
    GuardedCall(call, [&] { *image = DecodeTiff(file, limits, notices); });
}
} // namespace

VUDAV_CODEC_MODULE_EXPORT const CodecModule* vudav_codec_module()
{
    static const CodecModule module = {
        kCodecModuleBuild, kCodecModuleLayout, nullptr, nullptr, nullptr, nullptr, Decode};
    return &module;
}
