// Fuzz target: call sequences on one CImageColor, checked against a model
// of the object (format, stride, capacity, fill level, the buffered bytes).
//
// Each step is an opcode byte and its fields (see FuzzInput.h):
//   0 Create(format, width, height, alignment)
//   1 AddData(rows, pattern, stage)
//   2 GetBestColor(flags, rectangle)
//   3 SetColorValue(c0, c1, c2)
//   4 Apply(count, pattern)
//   5 SetCParam(strength)
//   6 KeepRows(flag): for the next Create
// Buffers handed in are exactly as large as the engine may touch, so that
// AddressSanitizer sees every read or write past them.
#include "CImageColor.h"
#include "FuzzInput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Largest row buffer the target lets the engine allocate, and largest strip
// it applies (above the size from which Apply streams its stores).
constexpr std::uint64_t kMaxBytes = 1u << 18;
constexpr std::uint64_t kMaxApplyBytes = 1u << 20;
constexpr int kMaxSteps = 48;

struct Layout
{
    std::uint32_t bytesPerPixel;
    std::uint32_t channelByte[3];
};

bool LayoutOf(std::int32_t format, Layout* layout)
{
    switch (format)
    {
    case IMAGE_FORMAT_XRGB32:
        *layout = {4, {1, 2, 3}};
        return true;
    case IMAGE_FORMAT_BGRX32:
        *layout = {4, {2, 1, 0}};
        return true;
    case IMAGE_FORMAT_XBRG32:
        *layout = {4, {2, 3, 1}};
        return true;
    case IMAGE_FORMAT_RGB24:
    case IMAGE_FORMAT_RGB24_ALT:
        *layout = {3, {2, 1, 0}};
        return true;
    default:
        return false;
    }
}

std::uint32_t Stride(std::uint32_t b, std::uint32_t w, std::uint32_t a)
{
    return (b * w + a - 1u) & (0u - a) & 0x1FFFFFFFu;
}

std::int32_t Clamp100(std::int32_t v)
{
    return v < -100 ? -100 : (v > 100 ? 100 : v);
}

// What the object should hold.
struct Model
{
    bool created = false; // a Create was accepted at some time
    std::int32_t format = -1;
    Layout layout{0, {0, 0, 0}};
    std::uint32_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t capacity = 0;
    std::uint32_t filled = 0;
    std::vector<std::uint8_t> buffer; // the first filled bytes
    tagColorInfo color{0, 0, 0};
    float cParam = 0.5f;
    bool keepRows = true;  // as the next Create takes it
    bool sumsOnly = false; // the engine holds row sums, not rows
};

// Rows of a stride this small are kept even when only sums are asked for.
constexpr std::uint32_t kRowSumsMinStride = 64;

std::int32_t ReadFormat(fuzz::Input& in)
{
    const std::uint8_t tag = in.Byte();
    return tag < 240 ? static_cast<std::int32_t>(tag % 13) - 1 : in.I32();
}

void StepCreate(fuzz::Input& in, CImageColor& engine, Model& m)
{
    const std::int32_t format = ReadFormat(in);
    const std::uint32_t width = in.Sized();
    const std::uint32_t height = in.Sized();
    const std::uint32_t alignment = in.Sized();
    Layout layout;
    const bool accepted = LayoutOf(format, &layout);
    std::uint32_t stride = 0, capacity = 0;
    if (accepted)
    {
        stride = Stride(layout.bytesPerPixel, width, alignment);
        capacity = height * stride; // the engine's 32-bit product
        if (capacity > kMaxBytes)
        {
            return;
        }
    }
    FUZZ_CHECK(engine.Create(static_cast<ImageFormat>(format), width, height, alignment) ==
               (accepted ? 1 : 0));
    m.filled = 0;
    m.buffer.clear();
    if (accepted)
    {
        m.created = true;
        m.sumsOnly = !m.keepRows && stride >= kRowSumsMinStride;
        m.format = format;
        m.layout = layout;
        m.stride = stride;
        m.width = width;
        m.capacity = capacity;
        FUZZ_CHECK(engine.GetStride() == stride);
        FUZZ_CHECK(engine.GetWidth() == width);
    }
    else
    {
        m.format = -1;
    }
    FUZZ_CHECK(engine.GetFormat() == m.format);
    FUZZ_CHECK(engine.GetFilled() == 0);
}

void StepAddData(fuzz::Input& in, CImageColor& engine, Model& m)
{
    const std::uint32_t rows = in.Sized();
    const std::uint32_t seed = in.Byte();
    const std::uint8_t stageTag = in.Byte();
    const std::int32_t stage = stageTag < 250 ? stageTag % 4 : in.I32();

    // The engine may copy rows * stride bytes only when they fit behind
    // the filled ones; a strip that does not gets a block one byte larger
    // than the room left, so that copying it would overrun the block.
    const std::uint64_t bytes = std::uint64_t(rows) * m.stride;
    const std::uint32_t filledBefore = stage == STAGE_FIRST ? 0 : m.filled;
    const std::uint64_t room = m.created ? std::uint64_t(m.capacity) - filledBefore : 0;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(std::min(bytes, room + 1)));
    fuzz::FillPattern(strip.data(), strip.size(), seed);
    const float meanBefore = engine.GetMean();

    const int added =
        engine.AddData(rows, strip.empty() ? nullptr : strip.data(), FilterStage(stage));
    bool expected = m.created && stage >= 0 && stage <= 2;
    if (expected && stage == STAGE_FIRST)
    {
        m.filled = 0;
        m.buffer.clear();
    }
    expected = expected && bytes <= std::uint64_t(m.capacity) - m.filled;
    // Row sums need a format to sum by.
    expected = expected && !(m.sumsOnly && m.format == -1 && bytes != 0);
    FUZZ_CHECK(added == (expected ? 1 : 0));
    if (expected)
    {
        m.buffer.insert(m.buffer.end(), strip.begin(), strip.begin() + std::ptrdiff_t(bytes));
        m.filled += std::uint32_t(bytes);
    }
    FUZZ_CHECK(engine.GetFilled() == m.filled);
    if (m.created && stage == STAGE_FIRST)
    {
        FUZZ_CHECK(engine.GetMean() == -1.0f);
    }
    else if (!std::isnan(meanBefore))
    {
        FUZZ_CHECK(engine.GetMean() == meanBefore);
    }
}

// Whether an estimate of the area reads pixels of some columns only, which
// an engine that keeps only row sums cannot give.
bool NeedsRows(const Model& m, const tagIMAGE_RECT* area)
{
    if (area == nullptr || !m.sumsOnly)
    {
        return false;
    }
    const std::uint32_t buffered = m.stride == 0 ? 0 : m.filled / m.stride;
    const std::uint32_t rowPixels = std::min(m.width, m.stride / m.layout.bytesPerPixel);
    const std::uint32_t top = std::min(area->top, buffered);
    const std::uint32_t rows = std::min(area->bottom, buffered) - top;
    if (area->right < area->left || rows == 0 || std::uint64_t(top) + rows > buffered)
    {
        return false; // nothing is scanned
    }
    const std::uint32_t end = std::min(area->right, rowPixels);
    const std::uint32_t columns = end > area->left ? end - area->left : 0;
    return columns != 0 && !(area->left == 0 && columns == rowPixels);
}

// The proposals for an area of the buffered rows (all of them without one),
// from the model's bytes. Rows are clipped to the buffered ones, columns to
// the whole pixels of a row; an area that ends before it starts counts its
// wrapped size and scans nothing.
tagColorInfo Reference(const Model& m, const tagIMAGE_RECT* area)
{
    const std::uint32_t buffered = m.stride == 0 ? 0 : m.filled / m.stride;
    const std::uint32_t rowPixels = std::min(m.width, m.stride / m.layout.bytesPerPixel);
    std::uint32_t top = 0, rows = buffered, left = 0, columns = rowPixels;
    if (area != nullptr)
    {
        top = std::min(area->top, buffered);
        rows = std::min(area->bottom, buffered) - top;
        left = area->left;
        const std::uint32_t end = std::min(area->right, rowPixels);
        columns =
            area->right >= area->left ? (end > left ? end - left : 0) : area->right - area->left;
    }
    if (rows == 0 || columns == 0)
    {
        return {0, 0, 0};
    }
    const bool scans =
        std::uint64_t(top) + rows <= buffered && std::uint64_t(left) + columns <= rowPixels;
    std::uint64_t sums[3] = {0, 0, 0};
    for (std::uint32_t j = 0; scans && j < rows; ++j)
    {
        for (std::uint32_t i = 0; i < columns; ++i)
        {
            const std::uint8_t* pixel = &m.buffer[std::size_t(top + j) * m.stride +
                                                  std::size_t(left + i) * m.layout.bytesPerPixel];
            for (int k = 0; k < 3; ++k)
            {
                sums[k] += pixel[m.layout.channelByte[k]];
            }
        }
    }
    float mean[3];
    for (int k = 0; k < 3; ++k)
    {
        mean[k] = float(double(sums[k]) / double(float(columns)) / double(float(rows)));
    }
    const float gray = float((double(mean[0]) + double(mean[1]) + double(mean[2])) / 3.0);
    std::int32_t out[3];
    for (int k = 0; k < 3; ++k)
    {
        const double v = (double(gray) - double(mean[k])) * double(m.cParam);
        out[k] = std::isnan(v) ? 0 : (v >= 100.0 ? 100 : (v <= -100.0 ? -100 : std::int32_t(v)));
    }
    return {out[0], out[1], out[2]};
}

void StepGetBestColor(fuzz::Input& in, CImageColor& engine, const Model& m)
{
    const std::uint8_t flags = in.Byte();
    tagIMAGE_RECT rect;
    rect.left = in.Sized();
    rect.top = in.Sized();
    rect.right = in.Sized();
    rect.bottom = in.Sized();
    const tagIMAGE_RECT* area = (flags & 2) != 0 ? &rect : nullptr;

    const float meanBefore = engine.GetMean();
    if ((flags & 1) != 0)
    {
        FUZZ_CHECK(engine.GetBestColor(nullptr, area) == 0);
        const float meanAfter = engine.GetMean();
        FUZZ_CHECK(std::memcmp(&meanBefore, &meanAfter, sizeof meanAfter) == 0);
        return;
    }
    tagColorInfo first{999, 999, 999};
    const int result = engine.GetBestColor(&first, area);
    FUZZ_CHECK(result == 0 || result == 1);
    if (result == 0)
    {
        FUZZ_CHECK((m.format == -1 || NeedsRows(m, area)) && first.channel0 == 999);
        return;
    }
    FUZZ_CHECK(!NeedsRows(m, area));
    for (std::int32_t v : {first.channel0, first.channel1, first.channel2})
    {
        FUZZ_CHECK(v >= -100 && v <= 100);
    }
    tagColorInfo again{999, 999, 999};
    FUZZ_CHECK(engine.GetBestColor(&again, area) == 1);
    FUZZ_CHECK(std::memcmp(&first, &again, sizeof first) == 0);

    if (m.format != -1)
    {
        const tagColorInfo expected = Reference(m, area);
        FUZZ_CHECK(std::memcmp(&first, &expected, sizeof first) == 0);
    }
}

void StepSetColorValue(fuzz::Input& in, CImageColor& engine, Model& m)
{
    const tagColorInfo offsets{in.SignedSized(), in.SignedSized(), in.SignedSized()};
    engine.SetColorValue(offsets);
    m.color = {Clamp100(offsets.channel0), Clamp100(offsets.channel1), Clamp100(offsets.channel2)};
    const tagColorInfo stored = engine.GetColorValue();
    FUZZ_CHECK(std::memcmp(&stored, &m.color, sizeof stored) == 0);
}

void StepApply(fuzz::Input& in, CImageColor& engine, const Model& m)
{
    const std::uint32_t count = in.Sized();
    const std::uint32_t seed = in.Byte();
    const std::uint64_t bytes = std::uint64_t(count) * m.stride;
    if (bytes > kMaxApplyBytes)
    {
        return; // the caller must hand in count * stride bytes
    }
    std::vector<std::uint8_t> source(static_cast<std::size_t>(bytes));
    std::vector<std::uint8_t> destination(source.size(), 0xEE);
    fuzz::FillPattern(source.data(), source.size(), seed);
    const kav_ulong result = engine.Apply(count, source.empty() ? nullptr : source.data(),
                                          destination.empty() ? nullptr : destination.data());

    const std::uint32_t b = m.layout.bytesPerPixel;
    const bool positions = count > 0 && m.stride > 0 && b > 0 && m.stride >= b;
    if (m.format == -1)
    {
        FUZZ_CHECK(result == (positions ? 0xFFFFFFFFu : kav_ulong(count * m.stride)));
        FUZZ_CHECK(std::all_of(destination.begin(), destination.end(),
                               [](std::uint8_t v) { return v == 0xEE; }));
        return;
    }
    FUZZ_CHECK(result == kav_ulong(count * m.stride));
    const std::int32_t offsets[3] = {m.color.channel0, m.color.channel1, m.color.channel2};
    for (std::uint32_t r = 0; bytes != 0 && r < count; ++r)
    {
        const std::size_t row = std::size_t(r) * m.stride;
        std::uint32_t p = 0;
        for (; p + b <= m.stride; p += b)
        {
            std::int32_t add[4] = {0, 0, 0, 0};
            for (int k = 0; k < 3; ++k)
            {
                add[m.layout.channelByte[k]] = offsets[k];
            }
            for (std::uint32_t k = 0; k < b; ++k)
            {
                const std::int32_t sum = source[row + p + k] + add[k];
                FUZZ_CHECK(destination[row + p + k] == std::clamp(sum, 0, 255));
            }
        }
        for (; p < m.stride; ++p)
        {
            // Bytes that make up no whole pixel: copied or left alone.
            const std::uint8_t v = destination[row + p];
            FUZZ_CHECK(v == source[row + p] || v == 0xEE);
        }
    }
}

void StepSetCParam(fuzz::Input& in, CImageColor& engine, Model& m)
{
    static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     0.0f,
                                     -0.0f,
                                     1e30f,
                                     -1e30f,
                                     std::numeric_limits<float>::denorm_min(),
                                     0.5f,
                                     10.0f};
    const std::uint8_t tag = in.Byte();
    const float strength = tag < 200 ? kSpecial[tag % 10] : in.F32();
    engine.SetCParam(strength);
    m.cParam = strength;
    const float stored = engine.GetCParam();
    FUZZ_CHECK(std::memcmp(&stored, &strength, sizeof stored) == 0);
}
void StepKeepRows(fuzz::Input& in, CImageColor& engine, Model& m)
{
    m.keepRows = (in.Byte() & 1) != 0;
    engine.KeepRows(m.keepRows);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    CImageColor engine;
    Model m;
    FUZZ_CHECK(engine.GetCParam() == 0.5f && engine.GetMean() == -1.0f);
    for (int step = 0; step < kMaxSteps && !in.AtEnd(); ++step)
    {
        switch (in.Byte() % 7)
        {
        case 0:
            StepCreate(in, engine, m);
            break;
        case 1:
            StepAddData(in, engine, m);
            break;
        case 2:
            StepGetBestColor(in, engine, m);
            break;
        case 3:
            StepSetColorValue(in, engine, m);
            break;
        case 4:
            StepApply(in, engine, m);
            break;
        case 5:
            StepSetCParam(in, engine, m);
            break;
        default:
            StepKeepRows(in, engine, m);
            break;
        }
    }
    return 0;
}
