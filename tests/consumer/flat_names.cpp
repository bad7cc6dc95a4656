// Code written for the engine's flat header names, built with the
// compatibility include path.
#include "CImageColor.h"
#include "LBitmap.h"

bool FlatNamesBuild()
{
    return sizeof(LBitmap) == sizeof(BitmapBuffer*) + sizeof(void*) &&
           CImageColor::StrideFor(3, 5, 4) == 16;
}
