// Export macros of the engine's stand-in libraries. Each library defines its
// *_BUILD macro while it is being compiled; users of it see the import form.
#pragma once

#if defined(_WIN32)
#define VUDAV_SYMBOL_EXPORT __declspec(dllexport)
#define VUDAV_SYMBOL_IMPORT __declspec(dllimport)
#else
#define VUDAV_SYMBOL_EXPORT __attribute__((visibility("default")))
#define VUDAV_SYMBOL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(VUDAV_BITMAP_BUILD)
#define VUDAV_BITMAP_API VUDAV_SYMBOL_EXPORT
#else
#define VUDAV_BITMAP_API VUDAV_SYMBOL_IMPORT
#endif

#if defined(VUDAV_LOG_BUILD)
#define VUDAV_LOG_API VUDAV_SYMBOL_EXPORT
#else
#define VUDAV_LOG_API VUDAV_SYMBOL_IMPORT
#endif

#if defined(VUDAV_PLATFORM_BUILD)
#define VUDAV_PLATFORM_API VUDAV_SYMBOL_EXPORT
#else
#define VUDAV_PLATFORM_API VUDAV_SYMBOL_IMPORT
#endif

#if defined(VUDAV_IMAGEFILES_BUILD)
#define VUDAV_IMAGEFILES_API VUDAV_SYMBOL_EXPORT
#else
#define VUDAV_IMAGEFILES_API VUDAV_SYMBOL_IMPORT
#endif
