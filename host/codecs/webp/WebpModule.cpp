// vudav-codec-webp: WebP files through libwebp.
#include "CodecModule.h"
#include "WebpCodec.h"

namespace
{
bool IsWebp(PhotoFormat format)
{
    return format == PhotoFormat::Webp;
}
} // namespace

VUDAV_CODEC_MODULE_EXPORT const CodecModule* vudav_codec_module()
{
    // Static, so the pointer stays valid after the call. IsWebp stands twice because reading and
    // writing cover the same format.
    static const CodecModule module = {
        kCodecModuleBuild,         kCodecModuleLayout,        IsWebp, IsWebp,
        GuardedDecode<DecodeWebp>, GuardedEncode<EncodeWebp>, nullptr};
    return &module;
}
