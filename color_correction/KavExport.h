// KAV_API marks what the kav_ColorCorrection module exports: the class
// CImageColor and register_in_engine. Everything else is hidden.
#pragma once

#if defined(_WIN32)
#if defined(KAV_COLORCORRECTION_BUILD)
#define KAV_API __declspec(dllexport)
#else
#define KAV_API __declspec(dllimport)
#endif
#else
#define KAV_API __attribute__((visibility("default")))
#endif
