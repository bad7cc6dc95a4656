// The pipe protocol between a batch and its serving workers, through a real
// pipe: runs and replies come back as written, whatever bytes the
// arguments hold, and a run cut short or malformed is refused.
#include "BatchChannel.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace
{
// A pipe's two ends, closed at the end of the test.
class Pipe
{
public:
    Pipe()
    {
#if defined(_WIN32)
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 20));
        m_read = reinterpret_cast<ChannelEnd>(read);
        m_write = reinterpret_cast<ChannelEnd>(write);
#else
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe(ends), 0);
        m_read = ends[0];
        m_write = ends[1];
#endif
    }
    ~Pipe()
    {
        CloseWrite();
        Close(m_read);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    ChannelEnd Read() const
    {
        return m_read;
    }
    ChannelEnd Write() const
    {
        return m_write;
    }
    void CloseWrite()
    {
        Close(m_write);
    }

private:
    static void Close(ChannelEnd& end)
    {
        if (end == -1)
        {
            return;
        }
#if defined(_WIN32)
        CloseHandle(reinterpret_cast<HANDLE>(end));
#else
        ::close(static_cast<int>(end));
#endif
        end = -1;
    }

    ChannelEnd m_read = -1;
    ChannelEnd m_write = -1;
};

TEST(BatchChannel, RunsComeBackWhateverTheirArgumentsHold)
{
    const std::vector<std::vector<std::string>> runs = {
        {"vudavarezur", "script.lua", "in.png", "out.png"},
        {"vudavarezur", "", "with space", "quote\" and \\ back\\\\"},
        {"vudavarezur", std::string("nul\0inside", 10), "line\nbreak", "\xc3\xa9t\xc3\xa9.jpg"},
        // Within a pipe's buffer, which this one thread writes and reads.
        {"vudavarezur", std::string(60000, 'x')},
    };
    Pipe pipe;
    for (const auto& run : runs)
    {
        ASSERT_TRUE(WriteChannel(pipe.Write(), EncodeRun(run)));
        std::vector<std::string> read;
        ASSERT_TRUE(ReadRun(pipe.Read(), read));
        EXPECT_EQ(read, run);
    }
    pipe.CloseWrite();
    std::vector<std::string> read;
    EXPECT_FALSE(ReadRun(pipe.Read(), read)) << "a run read past the pipe's end";
}

TEST(BatchChannel, RepliesComeBackWithTheirStatusAndWhetherSpent)
{
    Pipe pipe;
    const std::vector<std::pair<int, bool>> replies = {
        {0, false}, {1, true}, {2, false}, {255, true}};
    for (const auto& [status, spent] : replies)
    {
        ASSERT_TRUE(WriteReply(pipe.Write(), status, spent));
    }
    for (const auto& [status, spent] : replies)
    {
        int readStatus = -1;
        bool readSpent = !spent;
        ASSERT_TRUE(ReadReply(pipe.Read(), readStatus, readSpent));
        EXPECT_EQ(readStatus, status);
        EXPECT_EQ(readSpent, spent);
    }
}

TEST(BatchChannel, ARunCutShortOrMalformedIsRefused)
{
    const std::string whole = EncodeRun({"vudavarezur", "script.lua", "in.png"});
    const std::vector<std::string> broken = {
        whole.substr(0, 3),                         // within the count
        whole.substr(0, whole.size() - 1),          // within the last argument
        std::string("\0\0\0\0", 4),                 // no arguments
        std::string("\1\0\0\0\xff\xff\xff\xff", 8), // an argument longer than any
    };
    for (const std::string& bytes : broken)
    {
        Pipe pipe;
        ASSERT_TRUE(WriteChannel(pipe.Write(), bytes));
        pipe.CloseWrite();
        std::vector<std::string> read;
        EXPECT_FALSE(ReadRun(pipe.Read(), read)) << bytes.size() << " bytes";
    }
}
} // namespace
