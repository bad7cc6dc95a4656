// The matrices of matrix/curves ICC profiles through Little CMS: a
// profile's primaries (its colorants, adapted to D50) as the columns of its
// matrix to XYZ, and the inverse of a 3 x 3 matrix. Header only, for the
// code built with Little CMS.
#pragma once

#include <lcms2.h>

#include <cmath>

// The 3 x 3 matrix whose columns are the profile's primaries; false when
// it lacks one.
inline bool ProfilePrimaries(cmsHPROFILE profile, double out[3][3])
{
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c)
    {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[c]));
        if (xyz == nullptr)
        {
            return false;
        }
        out[0][c] = xyz->X;
        out[1][c] = xyz->Y;
        out[2][c] = xyz->Z;
    }
    return true;
}

inline bool InvertMatrix(const double m[3][3], double out[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-9)
    {
        return false;
    }
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            // The cofactor of (c, r) over the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    }
    return true;
}
