// The SSE2 target: 16-byte registers, the x86-64 baseline.
#include "KernelTargets.h"

#if defined(__x86_64__) || defined(_M_X64)

#include <emmintrin.h>

#include "Vector128.inl"
#include "VectorLoops.inl"

namespace kav
{
namespace
{
const KernelTarget kSse2{"sse2", ApplyRowsVector<Vector128>, SumRowsVector<Vector128>,
                         CopySumRowsVector<Vector128>};
} // namespace

const KernelTarget* Sse2Target()
{
    return &kSse2;
}
} // namespace kav

#else

namespace kav
{
const KernelTarget* Sse2Target()
{
    return nullptr;
}
} // namespace kav

#endif
