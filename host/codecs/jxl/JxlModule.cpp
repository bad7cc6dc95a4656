// vudav-codec-jxl: JPEG XL files through libjxl.
#include "CodecModule.h"
#include "JxlCodec.h"

namespace
{
bool IsJxl(PhotoFormat format)
{
    return format == PhotoFormat::Jxl;
}
} // namespace

VUDAV_CODEC_MODULE_EXPORT const CodecModule* vudav_codec_module()
{
    // The table is a constant static, so the pointer handed out stays valid for as long as the
    // module stays loaded.
    static const CodecModule module = {
        kCodecModuleBuild,        kCodecModuleLayout,       IsJxl,  IsJxl,
        GuardedDecode<DecodeJxl>, GuardedEncode<EncodeJxl>, nullptr};
    return &module;
}
