// The host's side of the codecs in modules: each photo format's (and
// TIFF's reader's) calls go to its module, loaded on the first; camera RAW
// files go to the helper program instead (RawCodec.cpp).
#include "CodecModule.h"
#if defined(VUDAV_HOST_RAW)
#include "RawCodec.h"
#endif

#include <string>

namespace
{
const char* Verb(bool writing)
{
    return writing ? "written" : "read";
}

// The module of a built format, or why it cannot be had.
const CodecModule& ModuleOf(const char* name, const std::string& what, bool writing)
{
    // The loader's message names the module but not the format, so the format and the direction
    // are put before it. A std::bad_alloc passes unchanged.
    try
    {
        return LoadCodecModule(name);
    }
    catch (const ImageError& e)
    {
        throw ImageError(what + " files cannot be " + Verb(writing) + " (" + e.what() + ")");
    }
}

// The module of a photo format (not camera RAW) that can read or write it.
const CodecModule& PhotoModule(PhotoFormat format, bool writing)
{
    // The format's entry must have a module: RequirePhotoCodec also returns normally when it is
    // null, and LoadCodecModule would then make a std::string from a null pointer.
    RequirePhotoCodec(format, writing);
    return LoadCodecModule(PhotoFormatEntryOf(format).module);
}

DecodedImage DecodeInModule(PhotoFormat format, const std::vector<unsigned char>& data,
                            const ImageLimits& limits, bool withAlpha)
{
    DecodedImage image;
    CodecCall call;
    // The outcome comes back in call, so image may be used only once RethrowCodecCall has
    // returned.
    PhotoModule(format, false).decodePhoto(format, data, limits, withAlpha, &image, &call);
    RethrowCodecCall(call);
    return image;
}

bool CanUsePhoto(PhotoFormat format, bool writing)
{
    // A module that cannot be loaded counts as a plain no, and its reason is dropped; running out
    // of memory still throws.
    try
    {
        RequirePhotoCodec(format, writing);
        return true;
    }
    catch (const ImageError&)
    {
        return false;
    }
}
} // namespace

void RequirePhotoCodec(PhotoFormat format, bool writing)
{
    const PhotoFormatEntry& entry = PhotoFormatEntryOf(format);
    const std::string name = entry.name;
    const std::string refused = name + " files cannot be " + Verb(writing) + " by this build";
    // Tested before the module is asked for, so a format refused here loads no library.
    if (!entry.built || (!entry.writable && writing))
    {
        throw ImageError(refused);
    }
    // A codec of its own (camera RAW's helper program) is started per file.
    if (entry.module == nullptr)
    {
        return;
    }
    const CodecModule& module = ModuleOf(entry.module, name, writing);
    // A module can load and still lack a codec in its library, so it is asked as well; the message
    // is the same as for a format not built.
    if (!(writing ? module.canEncode(format) : module.canDecode(format)))
    {
        throw ImageError(refused);
    }
}

bool CanDecodePhoto(PhotoFormat format)
{
    return CanUsePhoto(format, false);
}

bool CanEncodePhoto(PhotoFormat format)
{
    return CanUsePhoto(format, true);
}

DecodedImage DecodePhoto(PhotoFormat format, std::FILE* file, const ImageLimits& limits,
                         ImageNotices& notices, bool withAlpha)
{
    // Comes before the read, so an unsupported format is refused without pulling the file into
    // memory.
    RequirePhotoCodec(format, false);
    const std::vector<unsigned char> data = ReadWholeFile(file, limits.maxDecoderBytes);
#if defined(VUDAV_HOST_RAW)
    DecodedImage image = format == PhotoFormat::Raw
                             ? DecodeRaw(data, limits, notices)
                             : DecodeInModule(format, data, limits, withAlpha);
#else
    static_cast<void>(notices);
    DecodedImage image = DecodeInModule(format, data, limits, withAlpha);
#endif
    // The size is taken from the bitmap, so info describes the pixels handed back, whatever size
    // the codec noted. A successful decode must therefore have set bitmap.
    image.info.width = image.bitmap->width;
    image.info.height = image.bitmap->height;
    return image;
}

void EncodePhoto(PhotoFormat format, const BitmapBuffer& bitmap, std::FILE* file,
                 const PhotoSaveOptions& options, const ImageMetadata* metadata,
                 const AlphaPlane* alpha)
{
    const CodecModule& module = PhotoModule(format, true);
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("format " + std::to_string(static_cast<int>(bitmap.format)) +
                         " cannot be saved as " + PhotoFormatName(format));
    }
    CheckAlphaPlane(bitmap, alpha);
    // An empty plane becomes null, so a codec needs to test just the pointer; PackedRgbRows, for
    // one, would read from an empty plane.
    const AlphaPlane* written = alpha != nullptr && !alpha->empty() ? alpha : nullptr;
    CodecCall call;
    module.encodePhoto(format, bitmap, file, options, metadata, written, &call);
    RethrowCodecCall(call);
}

#if defined(VUDAV_HOST_TIFF)
void RequireTiffReader()
{
    // The module itself is not needed here, just the throw; it stays cached for DecodeTiffFile.
    ModuleOf("tiff", "TIFF", false);
}

DecodedImage DecodeTiffFile(std::FILE* file, const ImageLimits& limits, ImageNotices& notices)
{
    DecodedImage image;
    CodecCall call;
    ModuleOf("tiff", "TIFF", false).decodeFile(file, limits, notices, &image, &call);
    RethrowCodecCall(call);
    return image;
}
#endif
