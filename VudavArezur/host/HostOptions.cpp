// Command-line parsing of vudavarezur. Options end at the first argument
// that is not one (the script) or at "--"; everything after the script
// belongs to the script.
#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
// Accepts decimal digits only and leaves value untouched on failure.
bool ParseCount(const char* text, std::uint64_t& value)
{
    // strtoull would skip leading blanks and take a sign, turning "-1" into a huge number, so the
    // first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9')
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // strtoull reports overflow only through errno and doesn't clear it on success, hence the
    // reset above. The test of *end refuses trailing text, as in "64M".
    if (errno != 0 || *end != '\0' || parsed == 0)
    {
        return false;
    }
    value = parsed;
    return true;
}
} // namespace

// Moves i over the options until it stands on the script. For "-v --max-pixels 100 a.lua x" it
// stops at 4, and "x" is left to the script. On failure options may already be partly filled.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error)
{
    int i = 1;
    for (; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Options that take a value accept it as the next argument or after '='.
        auto value = [&](const char* name, std::string& out)
        {
            // "--plugin=a.so" gives "a.so" and leaves i alone.
            const std::string prefix = std::string(name) + "=";
            if (arg.compare(0, prefix.size(), prefix) == 0)
            {
                out = arg.substr(prefix.size());
                return true;
            }
            if (i + 1 >= argc)
            {
                error = std::string("option ") + name + " needs a value";
                return false;
            }
            // Advancing i here makes the loop's own ++i step past the value. The argument is taken
            // as it stands, even when it begins with '-'.
            out = argv[++i];
            return true;
        };
        // Matches the two spellings that value accepts. The '=' must come right after the name, so
        // "--plugins" isn't taken for "--plugin" but ends as an unknown option.
        auto is = [&](const char* name)
        {
            const std::size_t length = std::strlen(name);
            return arg == name ||
                   (arg.compare(0, length, name) == 0 && arg.size() > length && arg[length] == '=');
        };

        if (arg == "--")
        {
            // break skips the loop's ++i, so "--" must be stepped over here. What follows is the
            // script even if its name begins with '-'.
            ++i;
            break;
        }
        // A lone "-" and an empty argument also count as the script.
        if (arg.empty() || arg[0] != '-' || arg == "-")
        {
            break;
        }
        // Only sets a flag; parsing goes on, so a bad option further along still fails the command
        // line.
        if (arg == "-h" || arg == "--help")
        {
            options.help = true;
        }
        else if (arg == "--version")
        {
            options.version = true;
        }
        else if (arg == "-v" || arg == "--verbose")
        {
            options.verbose = true;
        }
        else if (arg == "-q" || arg == "--quiet")
        {
            options.quiet = true;
        }
        else if (arg == "--no-default-plugin")
        {
            options.defaultPlugin = false;
        }
        else if (is("--plugin"))
        {
            std::string path;
            if (!value("--plugin", path))
            {
                return false;
            }
            // Reached with "--plugin=" or an empty next argument.
            if (path.empty())
            {
                error = "option --plugin needs a path";
                return false;
            }
            options.plugins.push_back(path);
        }
        else if (is("--log-config"))
        {
            // When repeated, the last value wins, unlike --plugin, which collects its values.
            if (!value("--log-config", options.logConfig))
            {
                return false;
            }
        }
        else if (is("--max-pixels"))
        {
            std::string count;
            if (!value("--max-pixels", count))
            {
                return false;
            }
            // maxPixels keeps its earlier value when the text is refused.
            if (!ParseCount(count.c_str(), options.maxPixels))
            {
                error = "option --max-pixels needs a positive whole number, not '" + count + "'";
                return false;
            }
        }
        else
        {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // Tested before the script is required, so that --help alone succeeds. scriptIndex is then not
    // set.
    if (options.help || options.version)
    {
        return true;
    }
    // Also the case when "--" is the last argument.
    if (i >= argc)
    {
        error = "no script given";
        return false;
    }
    options.scriptIndex = i;
    return true;
}

// The raw string starts with a line break, which gives the blank line after the usage line. The
// default of --max-pixels is typed into the text, so it must be changed together with
// kDefaultMaxPixels.
std::string HostUsage(const char* program)
{
    return std::string("Usage: ") + program + " [options] SCRIPT [ARGS...]\n" +
           R"(
Runs the Lua 5.1 script SCRIPT with ARGS in the global table 'arg' (arg[0] is
SCRIPT, arg[1] the first of ARGS) and as the chunk's '...'. Before the script
starts, the plug-in modules are loaded and their register_in_engine is called:
by default kav_ColorCorrection from the build or install tree, so that the
script can call ColorCorrection and GetAutoColor.

Options:
  --plugin PATH        load this plug-in module too (may be repeated)
  --no-default-plugin  do not load kav_ColorCorrection
  --max-pixels N       refuse images of more than N pixels in LoadBitmap and
                       NewBitmap (default 64000000)
  --log-config FILE    configure log4cplus from this properties file
                       (default: warnings and errors to standard error)
  -v, --verbose        log DEBUG records too
  -q, --quiet          do not print what files lose (16-bit samples reduced,
                       alpha or metadata dropped); it is still logged at INFO
  -h, --help           show this text and exit
  --version            show the version and exit
  --                   end of options

Script functions, besides Lua's standard libraries:
  LoadBitmap(path [, {orient = true}])  read a PNG, JPEG or TIFF file into
                                     an RGB bitmap (format 3: bytes B, G, R);
                                     its metadata and alpha are kept beside it
  SaveBitmap(bmp, path [, quality | {like = bmp, strip = true, quality = 1-100,
             subsampling = "4:4:4", compression = 0-9}])
                                     write PNG (.png), JPEG (.jpg, .jpeg) or
                                     TIFF (.tif, .tiff), keeping the metadata,
                                     alpha and settings of the file loaded as
                                     'like' (or as bmp itself)
  NewBitmap(w, h, format [, bytesPerRow])  a zero-filled bitmap, format 0-10
  bmp:Width() bmp:Height() bmp:Format() bmp:BytesPerRow()
  bmp:GetPixel(x, y) bmp:SetPixel(x, y, b0, ...) bmp:Fill(b0, ...)
  bmp:GetRow(y) bmp:SetRow(y, bytes)
  RequestCancel()                    cancel the running plug-in call
  CallBack(text)                     receives the plug-in's progress and
                                     status texts; a script may replace it

Ctrl-C cancels the running plug-in call (it ends with its ':FALSE' status);
a second Ctrl-C ends the program.

Exit status: 0 on success, 1 when the script fails (the error is printed with
its file and line) or a plug-in cannot be loaded, 2 for a bad command line.
)";
}
