// The decoder run apart on Windows runs confined: no child process, none
// of the host's handles, no privileges, low integrity, in a job that bounds
// its memory.
#include "DecodeApartTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

namespace
{
// Wine makes the calls that confine the helper and reports them done, but
// enforces neither a job's process and memory limits nor a token's
// privileges and integrity level; Windows does.
bool UnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(DecodeApart, TheDecoderRunsConfined)
{
    // An inheritable handle of the host's, open while the helper starts.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
    const std::string command =
        "confined " + std::to_string(reinterpret_cast<std::uintptr_t>(write));
    const std::vector<unsigned char> pixels = Pixels(*RunHelper(command));
    ::CloseHandle(read);
    ::CloseHandle(write);
    ASSERT_EQ(pixels.size(), 15u);
    // Blue first: each attempt's outcome is the third byte of its pixel.
    EXPECT_EQ(pixels[5], 0) << "the helper wrote to a handle of the host's";
    EXPECT_EQ(pixels[14], 1) << "the helper is in no job";
    if (UnderWine())
    {
        std::cout << "wine: the job's process limit, the token's privileges and its integrity "
                     "level are not enforced, so not checked\n";
        return;
    }
    EXPECT_EQ(pixels[2], 0) << "the helper started a process";
    EXPECT_EQ(pixels[8], 0) << "the helper holds privileges";
    EXPECT_EQ(pixels[11], 1) << "the helper is not at low integrity";
}

TEST(DecodeApart, TheJobBoundsTheDecodersMemory)
{
    // 1 GiB is more than the job lets a decoder of a 1-megapixel budget
    // commit: the allocation fails in the helper, and the load with it.
    if (UnderWine())
    {
        GTEST_SKIP() << "wine does not enforce a job's memory limit";
    }
    EXPECT_THROW(RunHelper("hog"), std::bad_alloc);
    EXPECT_EQ(RunHelper("image")->width, 3u);
}
} // namespace
