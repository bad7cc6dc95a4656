// The host's command line: options, their values, and where the script's
// own arguments begin.
#include "HostOptions.h"

#include "VudavArezur/ImageFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// What one call of the parser gave, kept together so that a test can check the options and print
// the error when ok is unexpectedly false.
struct Parsed
{
    bool ok;
    HostOptions options;
    std::string error;
};

// Takes the arguments without the program name and puts one in front, as main receives them. A
// scriptIndex therefore counts from 1: {"s.lua"} gives 1.
Parsed Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "vudavarezur");
    // The pointers refer to the strings in args, so they are gathered after the insert, which may
    // move the strings. No null pointer closes the list, so the parser has to go by the count.
    std::vector<char*> argv;
    for (std::string& a : args)
    {
        argv.push_back(a.data());
    }
    Parsed result{};
    result.ok =
        ParseHostOptions(static_cast<int>(argv.size()), argv.data(), result.options, result.error);
    return result;
}

TEST(HostOptions, ScriptAndItsArgumentsEndTheOptions)
{
    const Parsed p = Parse({"-v", "run.lua", "-v", "--plugin", "x"});
    ASSERT_TRUE(p.ok) << p.error;
    // Index 0 is the program and 1 the first -v, so the script is at 2. The later --plugin x
    // belongs to the script and must leave plugins empty.
    EXPECT_EQ(p.options.scriptIndex, 2);
    EXPECT_TRUE(p.options.verbose);
    EXPECT_TRUE(p.options.plugins.empty());
}

TEST(HostOptions, QuietInBothSpellings)
{
    for (const char* spelling : {"-q", "--quiet"})
    {
        const Parsed p = Parse({spelling, "run.lua"});
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_TRUE(p.options.quiet) << spelling;
    }
    EXPECT_FALSE(Parse({"run.lua"}).options.quiet);
}

TEST(HostOptions, ValuesAsNextArgumentOrAfterEquals)
{
    // A value in the next argument takes up two places, one after '=' a single place, which puts
    // s.lua at index 8. A repeated --plugin adds to the list in the order given.
    const Parsed p = Parse({"--plugin", "a.so", "--plugin=b.so", "--max-pixels=1000",
                            "--log-config", "log.properties", "--no-default-plugin", "s.lua"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.plugins, (std::vector<std::string>{"a.so", "b.so"}));
    EXPECT_EQ(p.options.maxPixels, 1000u);
    EXPECT_EQ(p.options.logConfig, "log.properties");
    EXPECT_FALSE(p.options.defaultPlugin);
    EXPECT_EQ(p.options.scriptIndex, 8);
}

TEST(HostOptions, DefaultsWithOnlyAScript)
{
    const Parsed p = Parse({"s.lua"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.defaultPlugin);
    EXPECT_FALSE(p.options.verbose);
    // Compared with the constant rather than a number, so the test still holds when the default
    // changes.
    EXPECT_EQ(p.options.maxPixels, kDefaultMaxPixels);
    EXPECT_EQ(p.options.scriptIndex, 1);
}

TEST(HostOptions, DoubleDashAndSingleDashAreScripts)
{
    // After "--" the next argument is the script even though it starts with a dash, so the index
    // passes over the "--" to 2. A lone "-" is itself the script argument, at index 1.
    const Parsed dashed = Parse({"--", "-odd-name.lua"});
    ASSERT_TRUE(dashed.ok) << dashed.error;
    EXPECT_EQ(dashed.options.scriptIndex, 2);
    const Parsed stdinScript = Parse({"-"});
    ASSERT_TRUE(stdinScript.ok) << stdinScript.error;
    EXPECT_EQ(stdinScript.options.scriptIndex, 1);
}

TEST(HostOptions, HelpAndVersionNeedNoScript)
{
    // A command line without a script is otherwise refused with "no script given"; these options
    // lift that demand.
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_TRUE(Parse({"-h"}).ok);
    EXPECT_TRUE(Parse({"--version"}).options.version);
}

// A command line to refuse and the whole message expected for it, compared exactly.
struct BadCase
{
    std::vector<std::string> args;
    const char* error;
};

class HostOptionsBad : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(HostOptionsBad, IsRefusedWithAMessage)
{
    const Parsed p = Parse(GetParam().args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, GetParam().error);
}

// "--plugin" at the end has no value, while "--plugin=" has an empty one, and the messages differ.
// "-3" is read as the value of --max-pixels, not as an option. "--script-arg==1" leaves "=1",
// whose name is empty, and "2x=1" shows that a name may not start with a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsBad,
    ::testing::Values(BadCase{{}, "no script given"}, BadCase{{"-v"}, "no script given"},
                      BadCase{{"--bogus", "s.lua"}, "unknown option '--bogus'"},
                      BadCase{{"--plugin"}, "option --plugin needs a value"},
                      BadCase{{"--plugin=", "s.lua"}, "option --plugin needs a path"},
                      BadCase{{"--max-pixels", "0", "s.lua"},
                              "option --max-pixels needs a positive whole number, not '0'"},
                      BadCase{{"--max-pixels=12x", "s.lua"},
                              "option --max-pixels needs a positive whole number, not '12x'"},
                      BadCase{{"--max-pixels", "-3", "s.lua"},
                              "option --max-pixels needs a positive whole number, not '-3'"},
                      BadCase{{"--log-config"}, "option --log-config needs a value"},
                      BadCase{{"--script-arg", "strength", "s.lua"},
                              "option --script-arg needs NAME=VALUE with a NAME of letters, "
                              "digits and '_', not 'strength'"},
                      BadCase{{"--script-arg==1", "s.lua"},
                              "option --script-arg needs NAME=VALUE with a NAME of letters, "
                              "digits and '_', not '=1'"},
                      BadCase{{"--script-arg", "2x=1", "s.lua"},
                              "option --script-arg needs NAME=VALUE with a NAME of letters, "
                              "digits and '_', not '2x=1'"},
                      BadCase{{"--script-arg", "a-b=1", "s.lua"},
                              "option --script-arg needs NAME=VALUE with a NAME of letters, "
                              "digits and '_', not 'a-b=1'"}));
} // namespace

// --script-arg NAME=VALUE: the value is everything after the first '=', a
// name given again takes the later value; batch workers get them all.
TEST(HostOptions, ScriptArgsReachTheWorkers)
{
    // strength is given twice, and the later, empty value replaces 0.5 instead of being ignored.
    // "mode=a=b" is split at its first '=', which leaves "a=b" as the value.
    const Parsed p =
        Parse({"--batch", "-o", "out", "--script-arg", "strength=0.5", "--script-arg=mode=a=b",
               "--script-arg", "strength=", "-q", "--max-pixels", "99", "run.lua", "a.jpg"});
    ASSERT_TRUE(p.ok) << p.error;
    const std::map<std::string, std::string> expected{{"mode", "a=b"}, {"strength", ""}};
    EXPECT_EQ(p.options.scriptArgs, expected);
    // The script arguments come out in the map's order, mode before strength, and as two arguments
    // each, however they were spelled. The batch options, the script and its input are not passed
    // on.
    EXPECT_EQ(WorkerOptions(p.options),
              (std::vector<std::string>{"-q", "--max-pixels", "99", "--script-arg", "mode=a=b",
                                        "--script-arg", "strength="}));
}

TEST(HostOptions, BatchOptionsBeforeTheScriptInputsAfterIt)
{
    // Covers a number joined to -j and an extension whose leading dot is dropped. The last -o
    // follows the script, so it counts as an input and is not refused for lacking a value.
    const Parsed p = Parse({"--batch", "-j4", "-o", "out", "--recursive", "--skip-existing",
                            "--ext=.png", "run.lua", "a.jpg", "-o"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.options.batch.enabled);
    EXPECT_EQ(p.options.batch.jobs, 4u);
    EXPECT_EQ(p.options.batch.outDir, "out");
    EXPECT_TRUE(p.options.batch.recursive);
    EXPECT_TRUE(p.options.batch.skipExisting);
    EXPECT_FALSE(p.options.batch.inPlace);
    EXPECT_EQ(p.options.batch.extension, "png");
    EXPECT_EQ(p.options.scriptIndex, 8);
}

TEST(HostOptions, BadBatchCommandLines)
{
    // Here message is a part of the error, found by a search, so the rest of the wording may
    // change freely.
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };
    // The job counts 0 and 9999 lie outside the accepted range on either side. "../x" is refused
    // as an extension, and a batch cannot take its script from "-".
    const Case cases[] = {
        {{"-o", "out", "run.lua", "a.jpg"}, "need --batch"},
        {{"--batch", "run.lua", "a.jpg"}, "--batch needs -o OUTDIR (or --in-place)"},
        {{"--batch", "-o", "out", "run.lua"}, "at least one INPUT"},
        {{"--batch", "-o", "out"}, "--batch needs a script"},
        {{"--batch", "-j", "0", "-o", "out", "run.lua", "a.jpg"}, "-j needs a whole number"},
        {{"--batch", "-j", "9999", "-o", "out", "run.lua", "a.jpg"}, "-j needs a whole number"},
        {{"--batch", "--ext", "../x", "-o", "out", "run.lua", "a.jpg"}, "--ext needs"},
        {{"--batch", "-o", "out", "-", "a.jpg"}, "standard input"},
    };
    for (const Case& c : cases)
    {
        const Parsed p = Parse(c.args);
        EXPECT_FALSE(p.ok) << c.args[0];
        EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
    }
    // The counterpart of the second case: --in-place makes -o unnecessary.
    EXPECT_TRUE(Parse({"--batch", "--in-place", "run.lua", "a.jpg"}).ok);
}

// The help names every format the image files know, and the extensions
// of those this build writes.
TEST(HostOptions, HelpListsTheImageFileFormats)
{
    const std::string help = HostUsage("vudavarezur");
    const std::vector<ImageFileFormat> formats = ImageFileFormats();
    // The count is checked just in builds that support image files; the loop below holds for
    // whatever list comes back.
    if (ImageFilesSupported())
    {
        EXPECT_EQ(formats.size(), 8u);
    }
    for (const ImageFileFormat& format : formats)
    {
        EXPECT_NE(help.find(format.name), std::string::npos) << format.name;
        for (const std::string& extension : format.extensions)
        {
            // The character after the extension is part of the search, so that a longer one does
            // not count: "tif" is not found in "tiff)".
            const bool listed = help.find(extension + ")") != std::string::npos ||
                                help.find(extension + ",") != std::string::npos;
            // Checks both directions: an extension that can be written must be listed, and one
            // that can only be read must not be.
            EXPECT_EQ(listed, format.writable) << extension;
        }
    }
}
