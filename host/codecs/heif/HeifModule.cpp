// vudav-codec-heif: HEIC and AVIF files through libheif, with the decoders
// and encoders its plug-ins give.
#include "CodecModule.h"
#include "HeifCodec.h"

namespace
{
// CanDecode and CanEncode must ask this first: they pass on only whether the format is AVIF, so
// any other format, Webp say, would otherwise be answered as if it were HEIC.
bool IsHeif(PhotoFormat format)
{
    return format == PhotoFormat::Heic || format == PhotoFormat::Avif;
}

bool CanDecode(PhotoFormat format)
{
    return IsHeif(format) && HeifHasDecoder(format == PhotoFormat::Avif);
}

bool CanEncode(PhotoFormat format)
{
    return IsHeif(format) && HeifHasEncoder(format == PhotoFormat::Avif);
}

// An exception leaving a noexcept function ends the process, so the encoding runs inside
// GuardedCall, which is also handed call.
void Encode(PhotoFormat format, const BitmapBuffer& bitmap, std::FILE* file,
            const PhotoSaveOptions& options, const ImageMetadata* metadata, const AlphaPlane* alpha,
            CodecCall* call) noexcept
{
    GuardedCall(
        call,
        [&] { EncodeHeif(bitmap, file, format == PhotoFormat::Avif, options, metadata, alpha); });
}
} // namespace

// The table is static, so the returned pointer stays valid after the call. Its entries are matched
// by position and must keep the order of CodecModule's fields.
VUDAV_CODEC_MODULE_EXPORT const CodecModule* vudav_codec_module()
{
    static const CodecModule module = {kCodecModuleBuild,
                                       kCodecModuleLayout,
                                       CanDecode,
                                       CanEncode,
                                       GuardedDecode<DecodeHeif>,
                                       Encode,
                                       nullptr};
    return &module;
}
