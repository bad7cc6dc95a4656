// Runs a fuzz target over files and folders of inputs, without libFuzzer:
// the seed corpus then replays as an ordinary test with any compiler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// main runs the optional initializer once, then passes each file argument, and each regular file
// directly inside a folder argument, through RunFile to the target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target without this function still links; its address is then null, which main tests.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{
void RunFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    // For an empty file the size is 0 and the pointer may be null.
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
    {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path))
        {
            for (const auto& entry : std::filesystem::directory_iterator(path))
            {
                if (entry.is_regular_file())
                {
                    RunFile(entry.path());
                    ++inputs;
                }
            }
        }
        else
        {
            RunFile(path);
            ++inputs;
        }
    }
    std::printf("replayed %zu inputs\n", inputs);
    // An empty corpus folder gives 0 inputs and exit code 1, so replaying nothing cannot pass as a
    // test.
    return inputs > 0 ? 0 : 1;
}
