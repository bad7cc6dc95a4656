// Which kernel target runs: chosen once, by CPU and by the scalar switch.
#include "KernelTargets.h"

#include <cstdlib>
#include <cstring>

#if defined(_MSC_VER) && defined(_M_X64)
#include <intrin.h>
#endif

namespace kav
{
namespace
{
bool CpuRunsAvx2()
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    // Also checks that the system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#elif defined(_MSC_VER) && defined(_M_X64)
    int info[4];
    __cpuid(info, 0);
    // Leaf 7, which reports AVX2, may only be queried if the highest supported leaf reaches it.
    if (info[0] < 7)
    {
        return false;
    }
    __cpuid(info, 1);
    // The OSXSAVE bit must be tested first, because _xgetbv faults without it; mask 6 then
    // requires the system to save both XMM and YMM state.
    const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    __cpuidex(info, 7, 0);
    return osSavesYmm && (info[1] & (1 << 5)) != 0;
#else
    return false;
#endif
}

bool ScalarForced()
{
#if defined(KAV_FORCE_SCALAR)
    return true;
#else
    const char* value = std::getenv("KAV_FORCE_SCALAR");
    return value != nullptr && std::strcmp(value, "1") == 0;
#endif
}

const KernelTarget& ChooseTarget()
{
    if (ScalarForced())
    {
        return ScalarTarget();
    }
    const std::vector<const KernelTarget*> targets = RunnableTargets();
    // The list starts with the scalar target and grows towards wider registers, so it is never
    // empty and its last entry is the widest.
    return *targets.back();
}
} // namespace

std::vector<const KernelTarget*> RunnableTargets()
{
    std::vector<const KernelTarget*> targets{&ScalarTarget()};
    if (const KernelTarget* sse2 = Sse2Target())
    {
        targets.push_back(sse2); // the x86-64 baseline
    }
    // A non-null target only proves that the code was built; running it on a CPU without AVX2
    // would raise an illegal instruction.
    if (const KernelTarget* avx2 = Avx2Target(); avx2 != nullptr && CpuRunsAvx2())
    {
        targets.push_back(avx2);
    }
    return targets;
}

const KernelTarget& ActiveTarget()
{
    // Initialised once, even with concurrent first calls; later changes to the environment
    // variable have no effect.
    static const KernelTarget& active = ChooseTarget();
    return active;
}
} // namespace kav
