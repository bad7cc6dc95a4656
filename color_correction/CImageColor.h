// CImageColor: the colour engine of kav_ColorCorrection, exported for other
// modules of the engine.
//
// One object serves one image. Create gives it a pixel format and geometry;
// AddData buffers the image strip by strip and GetBestColor proposes
// per-channel offsets for the buffered rows by a gray-world estimate;
// SetColorValue and Apply add offsets to strips of rows handed in by the
// caller. Formats 0 to 4 are accepted:
//
//   format  bytes  channel 0  channel 1  channel 2  passed through
//     0       4     byte 1     byte 2     byte 3     byte 0
//     1       4     byte 2     byte 1     byte 0     byte 3
//     2       4     byte 2     byte 3     byte 1     byte 0
//     3, 4    3     byte 2     byte 1     byte 0     -
//
// Results: int methods return 1 on success and 0 on failure; Apply returns
// the bytes it covered or 0xFFFFFFFF. Nothing throws.
#pragma once

#include "BitmapBuffer.h"
#include "KavExport.h"

#include <cstdint>

// Unsigned 32-bit counts, spelled as the engine spells them on Windows.
#if defined(_WIN32)
using kav_ulong = unsigned long;
#else
using kav_ulong = std::uint32_t;
#endif
static_assert(sizeof(kav_ulong) == 4, "counts are 32-bit");

enum FilterStage : std::int32_t
{
    STAGE_FIRST = 0,
    STAGE_MIDDLE = 1,
    STAGE_LAST = 2,
};

// Offsets or proposals for the logical channels 0, 1 and 2, within -100..100.
struct tagColorInfo
{
    std::int32_t channel0;
    std::int32_t channel1;
    std::int32_t channel2;
};

// An area of the buffered image; right and bottom are exclusive.
struct tagIMAGE_RECT
{
    std::uint32_t left;
    std::uint32_t top;
    std::uint32_t right;
    std::uint32_t bottom;
};

class KAV_API CImageColor
{
public:
    CImageColor();
    ~CImageColor();

    CImageColor(const CImageColor&) = delete;
    CImageColor& operator=(const CImageColor&) = delete;

    // Starts the object over for an image of the given format and geometry
    // and allocates a row buffer of height rows. The row stride is
    // bytesPerPixel * width rounded by the alignment (see StrideFor).
    // Returns 0 for a format outside 0..4.
    int Create(ImageFormat format, kav_ulong width, kav_ulong height, unsigned int alignment);

    // Appends rows (laid out with the object's stride) to the row buffer.
    // STAGE_FIRST starts the buffer over. Returns 0 without a buffer, for an
    // unknown stage, or when the rows do not fit.
    int AddData(kav_ulong rows, const unsigned char* data, FilterStage stage);

    // Gray-world proposals for the buffered rows, or for an area of them.
    // Returns 0 when out is null.
    int GetBestColor(tagColorInfo* out, const tagIMAGE_RECT* area = nullptr);

    // Stores the offsets, each clamped to -100..100.
    void SetColorValue(tagColorInfo offsets);

    // Adds the offsets to count rows of source, saturating every channel to
    // 0..255, and writes them to destination (same layout). Returns
    // count * stride, or 0xFFFFFFFF when the object has no valid format.
    kav_ulong Apply(kav_ulong count, const unsigned char* source, unsigned char* destination);

    // Whether the next Create allocates a row buffer that AddData copies the
    // rows into (the default). Without one, AddData keeps only each row's
    // channel sums, and GetBestColor measures areas of whole rows only
    // (others give 0): for callers that read the rows no more. Rows too
    // narrow for per-row sums are kept all the same.
    void KeepRows(bool keep) { m_keepsRows = keep; }

    // Strength factor of the estimate; 0.5 by default.
    void SetCParam(float strength);
    float GetCParam() const;

    ImageFormat GetFormat() const { return m_format; }
    std::uint32_t GetStride() const { return m_stride; }
    std::uint32_t GetWidth() const { return m_width; }
    std::uint32_t GetFilled() const { return m_filled; }
    float GetMean() const { return m_mean; }
    tagColorInfo GetColorValue() const { return m_color; }

    // The stride Create derives: (b * w + a - 1) AND (-a) AND 0x1FFFFFFF in
    // wrapping 32-bit arithmetic, b being the format's bytes per pixel.
    static std::uint32_t StrideFor(std::uint32_t bytesPerPixel, std::uint32_t width,
                                   std::uint32_t alignment);

private:
    ImageFormat m_format;
    unsigned char* m_buffer;
    std::uint32_t m_filled;
    std::int32_t m_bytesPerPixel;
    std::uint32_t m_stride;
    std::uint32_t m_width;
    std::uint32_t m_height;
    tagColorInfo m_color;
    float m_mean;
    float m_cParam;
    // Channel sums of every buffered row's pixels, three per row, written by
    // AddData while it copies; null when the stride is small or the
    // allocation failed, and then GetBestColor scans the rows.
    std::uint64_t* m_rowSums;
    bool m_keepsRows;
};
