// CImageColor: construction, destruction and the strength factor.
#include "CImageColor.h"

#include "RowBufferMemory.h"

// The null pointers let Create and the destructor free unconditionally; a mean of -1 is also what
// AddData restores at STAGE_FIRST.
CImageColor::CImageColor()
    : m_format(IMAGE_FORMAT_NONE), m_buffer(nullptr), m_filled(0), m_bytesPerPixel(0), m_stride(0),
      m_width(0), m_height(0), m_color{0, 0, 0}, m_mean(-1.0f), m_cParam(0.5f), m_rowSums(nullptr),
      m_keepsRows(true)
{
}

CImageColor::~CImageColor()
{
    // The row buffer comes from AllocateRowBuffer, the sums from new[].
    kav::FreeRowBuffer(m_buffer);
    delete[] m_rowSums;
}

void CImageColor::SetCParam(float strength)
{
    m_cParam = strength;
}

float CImageColor::GetCParam() const
{
    return m_cParam;
}
