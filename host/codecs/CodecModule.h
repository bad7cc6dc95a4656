// Codec modules: the codecs whose libraries are heavy to load (JPEG XL,
// HEIF and AVIF, WebP, TIFF's reader) are each built as a library of their
// own, vudav-codec-<name>, which the host loads the first time a file of
// its format is read or written, so that a run maps only the libraries its
// files need. Host and modules are built together from the same sources; a
// module of another build is refused. No exception crosses between them:
// a module's call gives back a CodecCall, which the host turns into the
// ImageError or std::bad_alloc the codec threw.
#pragma once

#include "PhotoCodecs.h"

#include <cstddef>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

// How a module's call ended, and the codec's message when it failed.
struct CodecCall
{
    enum class Status
    {
        Done,
        Failed,
        OutOfMemory,
    };
    Status status = Status::Done;
    std::string error;
};

// What a module gives the host. The functions of what it lacks are null.
struct CodecModule
{
    // kCodecModuleBuild and kCodecModuleLayout of the build that made it.
    const char* build;
    std::size_t layout;
    // The photo formats (DecodePhoto and EncodePhoto in PhotoCodecs.h).
    bool (*canDecode)(PhotoFormat format);
    bool (*canEncode)(PhotoFormat format);
    void (*decodePhoto)(PhotoFormat format, const std::vector<unsigned char>& data,
                        const ImageLimits& limits, bool withAlpha, DecodedImage* image,
                        CodecCall* call);
    void (*encodePhoto)(PhotoFormat format, const BitmapBuffer& bitmap, std::FILE* file,
                        const PhotoSaveOptions& options, const ImageMetadata* metadata,
                        const AlphaPlane* alpha, CodecCall* call);
    // A file read from its start (TIFF).
    void (*decodeFile)(std::FILE* file, const ImageLimits& limits, ImageNotices& notices,
                       DecodedImage* image, CodecCall* call);
};

#if !defined(VUDAV_CODEC_MODULE_BUILD)
#define VUDAV_CODEC_MODULE_BUILD "unversioned"
#endif
constexpr const char* kCodecModuleBuild = VUDAV_CODEC_MODULE_BUILD;
// The sizes of what crosses, as one number: a module whose types differ
// from the host's is refused before any call.
constexpr std::size_t CodecModuleLayout(std::initializer_list<std::size_t> sizes)
{
    std::size_t layout = 0;
    for (const std::size_t size : sizes)
    {
        layout = layout * 1031 + size;
    }
    return layout;
}
constexpr std::size_t kCodecModuleLayout = CodecModuleLayout(
    {sizeof(CodecModule), sizeof(ImageInfo), sizeof(ImageMetadata), sizeof(ImageLimits),
     sizeof(PhotoSaveOptions), sizeof(DecodedImage), sizeof(ImageNotices), sizeof(CodecCall)});

// The symbol a module exports: a function returning its CodecModule.
constexpr const char* kCodecModuleEntry = "vudav_codec_module";
#if defined(_WIN32)
#define VUDAV_CODEC_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define VUDAV_CODEC_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
using CodecModuleEntry = const CodecModule* (*)();

// The module's side: runs work, keeping what it throws in call.
template <typename Work> void GuardedCall(CodecCall* call, Work&& work) noexcept
{
    try
    {
        work();
        call->status = CodecCall::Status::Done;
    }
    catch (const std::bad_alloc&)
    {
        call->status = CodecCall::Status::OutOfMemory;
    }
    catch (const std::exception& e)
    {
        call->status = CodecCall::Status::Failed;
        try
        {
            call->error = e.what();
        }
        catch (...)
        {
            call->status = CodecCall::Status::OutOfMemory;
        }
    }
}

// The module's side of a photo codec whose functions are as PhotoCodecs.h
// declares them.
template <DecodedImage (*Decode)(const std::vector<unsigned char>&, const ImageLimits&, bool)>
void GuardedDecode(PhotoFormat, const std::vector<unsigned char>& data, const ImageLimits& limits,
                   bool withAlpha, DecodedImage* image, CodecCall* call) noexcept
{
    GuardedCall(call, [&] { *image = Decode(data, limits, withAlpha); });
}
template <void (*Encode)(const BitmapBuffer&, std::FILE*, const PhotoSaveOptions&,
                         const ImageMetadata*, const AlphaPlane*)>
void GuardedEncode(PhotoFormat, const BitmapBuffer& bitmap, std::FILE* file,
                   const PhotoSaveOptions& options, const ImageMetadata* metadata,
                   const AlphaPlane* alpha, CodecCall* call) noexcept
{
    GuardedCall(call, [&] { Encode(bitmap, file, options, metadata, alpha); });
}

// The host's side: throws what the module's codec threw.
void RethrowCodecCall(const CodecCall& call);

// The module vudav-codec-<name> (name "jxl"), loaded the first time it is
// asked for, from the directory named by VUDAV_CODEC_MODULE_DIRS relative
// to CodeDirectory() (never the current directory or the environment).
// Throws ImageError saying why it cannot be loaded (missing, not loadable,
// from another build), the same each time.
const CodecModule& LoadCodecModule(const char* name);

#if defined(VUDAV_HOST_TIFF)
// TIFF's reader through its module: throws ImageError when it cannot be
// loaded, "TIFF files cannot be read (the codec module ...)".
void RequireTiffReader();
DecodedImage DecodeTiffFile(std::FILE* file, const ImageLimits& limits, ImageNotices& notices);
#endif
