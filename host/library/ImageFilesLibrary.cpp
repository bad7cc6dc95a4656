// The library side of VudavArezur/ImageFiles.h, over the host's codecs and
// script functions.
#include "VudavArezur/ImageFiles.h"

#include "BitmapBuffer.h"
#include "BitmapScript.h"
#include "ColorScript.h"
#include "UsableCores.h"

#if defined(VUDAV_HOST_IMAGE_IO)
#include "ImageFiles.h"
#include "ImageScript.h"
#endif

#include <stdexcept>
#include <utility>

#if defined(VUDAV_HOST_IMAGE_IO)
LoadedImage LoadImageFile(const std::string& path, const ImageLoadOptions& options)
{
    ImageLimits limits;
    limits.maxPixels = options.maxPixels;
    ImageNotices notices;
    DecodedImage image = ReadImageFile(path, limits, notices);
    if (options.orient)
    {
        // Works on the whole DecodedImage, because it replaces the bitmap and changes the info
        // with it; it therefore runs before the two are moved apart.
        ApplyOrientation(image, limits);
    }
    LoadedImage loaded;
    loaded.bitmap = std::move(image.bitmap);
    loaded.info = std::move(image.info);
    loaded.info.path = path;
    loaded.notices = notices.Texts();
    return loaded;
}

std::vector<std::string> SaveImageFile(const BitmapBuffer& bitmap, const std::string& path,
                                       const ImageSaveOptions& options)
{
    SaveOptions save;
    // Assigns just the base part. The canceled function stays empty, so a save through this entry
    // point cannot be cancelled.
    static_cast<ImageSaveOptions&>(save) = options;
    ImageNotices notices;
    WriteImageFile(bitmap, path, save, notices);
    return notices.Texts();
}

bool ImageFilesSupported()
{
    return true;
}
#else
namespace
{
// Being noreturn lets the two functions below end without a return value.
[[noreturn]] void RefuseFiles(const std::string& path)
{
    throw std::runtime_error("'" + path + "': this build reads and writes no image files");
}
} // namespace

LoadedImage LoadImageFile(const std::string& path, const ImageLoadOptions&)
{
    RefuseFiles(path);
}

std::vector<std::string> SaveImageFile(const BitmapBuffer&, const std::string& path,
                                       const ImageSaveOptions&)
{
    RefuseFiles(path);
}

std::vector<ImageFileFormat> ImageFileFormats()
{
    return {};
}

bool ImageFilesSupported()
{
    return false;
}

// This build writes no files, so there is no temporary to remove; the function exists so that
// callers link in either build.
void RemovePendingTemporary() {}
#endif

void RegisterImageFiles(lua_State* L, const ImageScriptSettings& settings)
{
    // The bitmaps scripts make (ColorCorrection's among them) are faulted in
    // by as many threads as the process may use cores (a batch worker: its
    // share); a decoder's stay lazy.
    BitmapBuffer::SetPrefaultThreads(UsableCores());
    // These two are registered in both kinds of build, with the caller's pixel limit on the bitmap
    // type; the file functions below depend on VUDAV_HOST_IMAGE_IO.
    RegisterBitmapType(L, settings.maxPixels);
    RegisterColorFunctions(L);
#if defined(VUDAV_HOST_IMAGE_IO)
    RegisterImageFunctions(L, settings.maxPixels, settings.quiet);
#endif
}
