// Command-line parsing of vudavarezur. Options end at the first argument
// that is not one (the script) or at "--"; everything after the script
// belongs to the script.
#include "HostOptions.h"

#include "VudavArezur/ImageFiles.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace
{
// Writes value only on success, so a caller's default, such as maxPixels, survives a bad number.
bool ParseCount(const char* text, std::uint64_t& value)
{
    // strtoull itself skips leading blanks and accepts a sign, turning "-1" into a huge number, so
    // the first character must already be a digit. That also refuses an empty text, whose first
    // character is the terminator.
    if (text == nullptr || *text < '0' || *text > '9')
    {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but leaves it alone on success, so a stale error from an
    // earlier call would make a good number fail.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // end stops at the first character that is not a digit: "12k" leaves it at 'k' and fails. Zero
    // is refused too, which lets jobs use 0 for "not given".
    if (errno != 0 || *end != '\0' || parsed == 0)
    {
        return false;
    }
    value = parsed;
    return true;
}

// A file extension for --ext: letters and digits, a leading dot dropped.
bool ParseExtension(std::string text, std::string& extension)
{
    // Drops one dot only: ".png" gives "png", while "..png" keeps a dot and fails the letter check
    // below. "." alone becomes empty and is refused next.
    if (!text.empty() && text[0] == '.')
    {
        text.erase(0, 1);
    }
    if (text.empty() || text.size() > 16)
    {
        return false;
    }
    for (char c : text)
    {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // above 127 can be. Refusing everything else also keeps dots and path separators out of
        // the extension.
        if (!std::isalnum(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    extension = text;
    return true;
}

// The batch options make sense only together with --batch, and --batch
// only with somewhere to write and something to read.
bool CheckBatchOptions(const HostOptions& options, const char* script, int inputs,
                       std::string& error)
{
    const BatchOptions& batch = options.batch;
    // Without --batch, each batch field must still look untouched. The rules refuse -j 0 and an
    // empty folder, extension or pattern, so 0 and empty can stand for "not given" here.
    if (!batch.enabled)
    {
        if (!batch.outDir.empty() || batch.jobs != 0 || batch.recursive || batch.skipExisting ||
            batch.inPlace || !batch.extension.empty() || !batch.excludes.empty())
        {
            error = "the options -j, -o, --recursive, --skip-existing, --in-place, --ext and "
                    "--exclude need --batch";
            return false;
        }
        return true;
    }
    if (batch.outDir.empty() && !batch.inPlace)
    {
        error = "--batch needs -o OUTDIR (or --in-place)";
        return false;
    }
    if (inputs == 0)
    {
        error = "--batch needs at least one INPUT after the script";
        return false;
    }
    // The script is run once per photo, while standard input can be read through only once.
    if (std::strcmp(script, "-") == 0)
    {
        error = "--batch cannot read the script from standard input";
        return false;
    }
    return true;
}

// NAME=VALUE, NAME a Lua name (letters, digits and '_', not first a
// digit); a NAME given again takes the later VALUE.
bool ParseScriptArg(const std::string& pair, std::map<std::string, std::string>& args)
{
    const std::size_t equals = pair.find('=');
    // The split is at the first '=', so VALUE may itself hold one or be empty: "a=b=c" gives a the
    // value "b=c", and "a=" gives it "". pair[0] is looked at only after a non-empty NAME was
    // found.
    if (equals == 0 || equals == std::string::npos ||
        std::isdigit(static_cast<unsigned char>(pair[0])))
    {
        return false;
    }
    for (std::size_t i = 0; i < equals; ++i)
    {
        const auto c = static_cast<unsigned char>(pair[i]);
        if (!std::isalnum(c) && c != '_')
        {
            return false;
        }
    }
    // Assigning through operator[] is what makes a later VALUE replace an earlier one; insert
    // would keep the first.
    args[pair.substr(0, equals)] = pair.substr(equals + 1);
    return true;
}
} // namespace

namespace
{
// One option of the command line: its spellings, whether it takes a value
// (as the next argument or after '='), and what it does to the options;
// false with a message for a bad value.
struct OptionRule
{
    const char* name;
    const char* other; // the second spelling, or null
    // Used twice: FindRule accepts "name=value" only when it is set, and ParseHostOptions then
    // fetches the value from the same or the next argument.
    bool takesValue;
    // A plain function pointer, so the lambdas in the table cannot capture and work only on what
    // they are handed. value is empty for a flag.
    bool (*apply)(HostOptions& options, const std::string& value, std::string& error);
};

// Returns false in every case, so a rule can end with "check || Refuse(error, ...)" and pass that
// on as its own result.
bool Refuse(std::string& error, std::string message)
{
    error = std::move(message);
    return false;
}

// The parser and the misplaced-option warnings both search this table through FindRule, so a new
// row serves both. The help text, CheckBatchOptions and WorkerOptions are kept by hand and may
// need the same change. In the one-line flags the assignment yields true, which doubles as the
// success result.
const OptionRule kOptionRules[] = {
    {"--help", "-h", false,
     [](HostOptions& o, const std::string&, std::string&) { return o.help = true; }},
    {"--version", nullptr, false,
     [](HostOptions& o, const std::string&, std::string&) { return o.version = true; }},
    {"--verbose", "-v", false,
     [](HostOptions& o, const std::string&, std::string&) { return o.verbose = true; }},
    {"--quiet", "-q", false,
     [](HostOptions& o, const std::string&, std::string&) { return o.quiet = true; }},
    {"--no-default-plugin", nullptr, false,
     [](HostOptions& o, const std::string&, std::string&)
     {
         o.defaultPlugin = false;
         return true;
     }},
    {"--plugin", nullptr, true,
     [](HostOptions& o, const std::string& path, std::string& error)
     {
         if (path.empty())
         {
             return Refuse(error, "option --plugin needs a path");
         }
         // Appended, so repeated options add up; options that assign a single field let the last
         // one win.
         o.plugins.push_back(path);
         return true;
     }},
    {"--log-config", nullptr, true,
     [](HostOptions& o, const std::string& file, std::string&)
     {
         // An empty name is accepted and amounts to not giving the option: WorkerOptions passes no
         // --log-config for it.
         o.logConfig = file;
         return true;
     }},
    {"--max-pixels", nullptr, true,
     [](HostOptions& o, const std::string& count, std::string& error)
     {
         return ParseCount(count.c_str(), o.maxPixels) ||
                Refuse(error,
                       "option --max-pixels needs a positive whole number, not '" + count + "'");
     }},
    {"--report", nullptr, true,
     [](HostOptions& o, const std::string& file, std::string& error)
     {
         o.report = file;
         // The field is already set when the check fails, which does no harm because the false
         // result ends the parse. Empty is refused since it is also the field's value when the
         // option is absent.
         return !file.empty() || Refuse(error, "option --report needs a file name");
     }},
    {"--report-item", nullptr, true,
     [](HostOptions& o, const std::string& prefix, std::string& error)
     {
         o.reportItem = prefix;
         return !prefix.empty() || Refuse(error, "option --report-item needs a file name");
     }},
    {"--script-arg", nullptr, true,
     [](HostOptions& o, const std::string& pair, std::string& error)
     {
         return ParseScriptArg(pair, o.scriptArgs) ||
                Refuse(error, "option --script-arg needs NAME=VALUE with a NAME of letters, "
                              "digits and '_', not '" +
                                  pair + "'");
     }},
    {"--batch", nullptr, false,
     [](HostOptions& o, const std::string&, std::string&) { return o.batch.enabled = true; }},
    {"--recursive", nullptr, false,
     [](HostOptions& o, const std::string&, std::string&) { return o.batch.recursive = true; }},
    {"--skip-existing", nullptr, false,
     [](HostOptions& o, const std::string&, std::string&) { return o.batch.skipExisting = true; }},
    {"--in-place", nullptr, false,
     [](HostOptions& o, const std::string&, std::string&) { return o.batch.inPlace = true; }},
    {"--output", "-o", true,
     [](HostOptions& o, const std::string& folder, std::string& error)
     {
         o.batch.outDir = folder;
         return !folder.empty() || Refuse(error, "option -o needs a folder");
     }},
    {"--jobs", "-j", true,
     [](HostOptions& o, const std::string& count, std::string& error)
     {
         std::uint64_t jobs = 0;
         // The limit is checked in 64 bits, before the cast below. Cast first to a 32-bit
         // unsigned, 4294967298 would turn into 2 and pass.
         if (!ParseCount(count.c_str(), jobs) || jobs > kMaxBatchJobs)
         {
             return Refuse(error, "option -j needs a whole number from 1 to " +
                                      std::to_string(kMaxBatchJobs) + ", not '" + count + "'");
         }
         o.batch.jobs = static_cast<unsigned>(jobs);
         return true;
     }},
    {"--exclude", nullptr, true,
     [](HostOptions& o, const std::string& pattern, std::string& error)
     {
         o.batch.excludes.push_back(pattern);
         return !pattern.empty() || Refuse(error, "option --exclude needs a pattern");
     }},
    {"--ext", nullptr, true,
     [](HostOptions& o, const std::string& extension, std::string& error)
     {
         return ParseExtension(extension, o.batch.extension) ||
                Refuse(error,
                       "option --ext needs a file extension such as png, not '" + extension + "'");
     }},
};

// The rule of arg and the spelling it matched: a flag as it is, an option
// with a value also as "name=value".
const OptionRule* FindRule(const std::string& arg, const char*& spelling)
{
    // Names must match in full; abbreviations such as "--verb" are not recognized. The returned
    // pointer stays valid because the table lives as long as the program.
    for (const OptionRule& rule : kOptionRules)
    {
        for (const char* name : {rule.name, rule.other})
        {
            // other is null for an option with one spelling, and strlen must not see a null
            // pointer.
            const std::size_t length = name != nullptr ? std::strlen(name) : 0;
            // The character after the name has to be '=', or one option could match as the start
            // of another: "--report-item=x" begins with "--report", but its character at index 8
            // is '-', so the search goes on to the right rule. A flag with a value, such as
            // "--batch=1", matches nothing.
            if (name != nullptr &&
                (arg == name || (rule.takesValue && arg.compare(0, length, name) == 0 &&
                                 arg.size() > length && arg[length] == '=')))
            {
                // The caller cuts the value off after this spelling, so it must be the one that
                // matched, "-o" or "--output", and not just the rule's first name. It is left
                // alone when nothing matches.
                spelling = name;
                return &rule;
            }
        }
    }
    return nullptr;
}
} // namespace

// Call it after ParseHostOptions, which sets scriptIndex. It changes nothing in options and only
// builds messages.
std::vector<std::string> MisplacedHostOptions(const HostOptions& options, int argc, char** argv)
{
    std::vector<std::string> warnings;
    // Index 0 is the program's own name, so it can never be a script. It stays 0 after --help or
    // --version, where there is nothing to warn about.
    if (options.scriptIndex == 0)
    {
        return warnings;
    }
    const char* role = options.batch.enabled ? "is read as an INPUT" : "goes to the script";
    for (int i = options.scriptIndex + 1; i < argc; ++i)
    {
        const char* spelling = nullptr;
        // Every argument is tested by itself, without skipping values: "--report one.html" gives
        // one warning, for "--report", as "one.html" matches no rule.
        if (FindRule(argv[i], spelling) != nullptr)
        {
            warnings.push_back(std::string("'") + argv[i] + "' after SCRIPT " + role +
                               "; the host's own options go before SCRIPT");
        }
    }
    return warnings;
}

// Applies each option's rule from left to right, and checks how the options fit together only
// after the loop, so their order does not matter. On false, options may already hold the settings
// read before the bad one.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error)
{
    // Declared outside the loop because its final value is the script's index.
    int i = 1;
    for (; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--")
        {
            // Steps over "--" itself, so that a script whose name starts with '-' can be given:
            // after "-- -x.lua", i points at "-x.lua".
            ++i;
            break;
        }
        // A lone "-" is no option but the script read from standard input.
        if (arg.empty() || arg[0] != '-' || arg == "-")
        {
            break;
        }
        // -j4 and -oOUT: a short option's value may follow it directly.
        if (arg.size() > 2 && (arg[1] == 'j' || arg[1] == 'o') && arg[2] != '=')
        {
            // Rewrites "-j4" to "-j=4", the form FindRule knows. Long options are not touched, as
            // their second character is '-'. Only the copy changes, so the unknown-option message
            // can still quote argv[i] as typed.
            arg.insert(2, "=");
        }
        const char* spelling = nullptr;
        const OptionRule* rule = FindRule(arg, spelling);
        if (rule == nullptr)
        {
            error = std::string("unknown option '") + argv[i] + "'";
            return false;
        }
        std::string value;
        if (rule->takesValue)
        {
            // FindRule matched either the bare name or the name and '=', so a longer arg must
            // carry its value. For "-j=4" the spelling has length 2 and substr(3) gives "4".
            // "--report=" gives an empty value and does not take the next argument.
            if (arg.size() > std::strlen(spelling))
            {
                value = arg.substr(std::strlen(spelling) + 1);
            }
            else if (i + 1 < argc)
            {
                // The next argument is taken whatever it looks like, even with a leading '-'.
                // Advancing i keeps the loop from reading it as an option.
                value = argv[++i];
            }
            else
            {
                error = std::string("option ") + spelling + " needs a value";
                return false;
            }
        }
        if (!rule->apply(options, value, error))
        {
            return false;
        }
    }
    // Neither needs a script, so this comes before the missing-script check, but after the loop: a
    // bad option still fails even with --help. scriptIndex stays 0.
    if (options.help || options.version)
    {
        return true;
    }
    // Also reached when "--" is the last argument, which leaves i equal to argc.
    if (i >= argc)
    {
        error = options.batch.enabled ? "--batch needs a script and its INPUTs" : "no script given";
        return false;
    }
    options.scriptIndex = i;
    // What follows the script counts as INPUTs: with "--batch -o out s.lua a.jpg", argc is 6 and i
    // is 4, which leaves 1.
    return CheckBatchOptions(options, argv[i], argc - i - 1, error);
}

namespace
{
// Where the descriptions of the script functions start.
constexpr std::size_t kApiColumn = 37;

// text's words in lines of at most 80 columns, the first going on from
// column first, the others indented to column.
std::string Wrapped(const std::string& text, std::size_t column, std::size_t first)
{
    std::string out;
    // at is the column reached so far. It equals first as long as the current line has no word
    // from this call.
    std::size_t at = first;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find(' ', start);
        // The last word has no space after it; start then becomes size + 1 and ends the loop.
        end = end == std::string::npos ? text.size() : end;
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word: from column 74 a word of 5 letters ends at exactly
        // 80 and stays, one of 6 moves down. A line's first word is never moved, so an overlong
        // word is written whole instead of breaking again and again.
        if (at > first && at + 1 + word.size() > 80)
        {
            out += "\n" + std::string(column, ' ');
            // first moves along with at, so the next word counts as the first of its line and gets
            // no space before it.
            at = first = column;
        }
        else if (at > first)
        {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
        start = end + 1;
    }
    return out;
}

// The image file formats by name, with the extensions written when
// writing: "PNG (.png), JPEG (.jpg, .jpeg) or ...".
std::string FormatList(bool writing, const char* last)
{
    // Collected before joining, because the joiner before the final item can be chosen only once
    // the skipped formats are out.
    std::vector<std::string> items;
    for (const ImageFileFormat& format : ImageFileFormats())
    {
        if (writing && !format.writable)
        {
            continue;
        }
        std::string item = format.name;
        // The first extension opens the parenthesis that is closed below, so a writable format
        // needs at least one extension. When not writing, the loop does not run.
        for (std::size_t i = 0; writing && i < format.extensions.size(); ++i)
        {
            item += (i == 0 ? " (" : ", ") + format.extensions[i];
        }
        items.push_back(writing ? item + ")" : item);
    }
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        // With last as " and ", two items give "A and B" and three give "A, B and C". The first
        // item is tested before the last one, so a single item gets no joiner.
        list += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    }
    return list;
}
} // namespace

// The options here are written by hand and must be kept in step with kOptionRules; the pixel
// default repeats kDefaultMaxPixels. --report-item has no entry, as it is for batch workers. Only
// the image formats are filled in at run time, through FormatList.
std::string HostUsage(const char* program)
{
    // Wrapped must be told the column where the literal before it ends. The LoadBitmap line is 40
    // characters long, hence kApiColumn + 3 for its first line and 37 for the rest; changing that
    // literal means changing the number.
    return std::string("Usage: ") + program + " [options] SCRIPT [ARGS...]\n" + "       " +
           program +
           " --batch [-j N] -o OUTDIR [--recursive] [--skip-existing]\n"
           "                   [--in-place] [--ext EXT] [options] SCRIPT INPUT...\n" +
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
  -v, --verbose        log DEBUG records too; in batch mode, show what each
                       photo's run printed as well
  -q, --quiet          do not print what files lose (16-bit samples reduced,
                       alpha or metadata dropped); it is still logged at INFO
  --script-arg NAME=VALUE  give the script ScriptArgs.NAME = "VALUE" (may be
                       repeated; in batch mode every photo's run gets them)
  --report FILE.html   write a report page of the run or batch: each photo
                       before and after, its offsets, channel means and
                       histograms, failures and skips with their reasons;
                       the thumbnails go to the folder FILE_files beside it
  -h, --help           show this text and exit
  --version            show the version and exit
  --                   end of options

Batch mode (--batch) runs SCRIPT once per photo, each in a fresh Lua state, N at
a time by N worker processes that run photo after photo, with arg[1] the photo
and arg[2] its output path under OUTDIR:
  -j, --jobs N         run N photos at a time (default: the cores this process
                       may use)
  -o, --output OUTDIR  write below OUTDIR, created when missing; the outputs
                       keep the photos' paths relative to the INPUT folders
  --recursive          take the photos of the INPUT folders' subfolders too
                       (without it, only the photos directly in them)
  --skip-existing      leave photos whose output exists already
  --in-place           allow an output to replace its own photo; without -o,
                       every photo is replaced by its output
  --ext EXT            write EXT files (for example png) instead of the
                       photo's own type; a photo whose type cannot be written
                       (camera RAW) becomes a TIFF file without it
  --exclude GLOB       leave out the files and folders of the INPUT folders
                       whose name (a GLOB without '/') or path below the INPUT
                       (with '/') GLOB matches: '*', '?', [a-z]; repeated
)" +
           Wrapped("INPUT is a file or a folder; folders give their photo files by extension (" +
                       FormatList(false, " and ") + ").",
                   0, 0) +
           R"(
Two photos with one output name, or an output that would replace a photo
(without --in-place), stop the batch before it starts, and so does a batch
that finds no photo. Hidden files and folders of the INPUT folders (names
starting with '.', as the "._" files macOS leaves) are skipped and counted in
the summary. A photo that fails is
reported with its name and the reason and the others go on. Ctrl-C stops
handing out photos and cancels the running ones; a second Ctrl-C (or SIGTERM,
SIGHUP) ends them at once. Either way no partial output and no temporary
file is left. The workers share the cores: each writes PNG, TIFF and AVIF on
at most (cores / N) threads.

Environment:
  VUDAVAREZUR_CORES    the most cores one run's codec threads use (default:
                       the cores this process may use)

Script functions, besides Lua's standard libraries:
  LoadBitmap(path [, {orient = true}])  )" +
           Wrapped("read a " + FormatList(false, " or ") +
                       " file into an RGB bitmap (format 3: bytes B, G, R); its metadata and "
                       "alpha are kept beside it",
                   kApiColumn, kApiColumn + 3) +
           R"(
  SaveBitmap(bmp, path [, quality | {like = bmp, strip = true, quality = 1-100,
             subsampling = "4:4:4", compression = 0-9, lossless = true,
             effort = N}])
                                     )" +
           Wrapped("write " + FormatList(true, " or ") +
                       ", keeping the metadata, alpha and settings of the file loaded as 'like' "
                       "(or as bmp itself)",
                   kApiColumn, kApiColumn) +
           R"(
  GetAlpha(bmp)                      the alpha plane kept beside a loaded
                                     bitmap (format 5), or nil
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
In batch mode: 0 when every photo was written or skipped, 1 when any failed,
2 for a bad command line or batch or when no photo is found, 128 + the signal
when interrupted (130 after Ctrl-C).
)";
}

// Turns parsed options back into arguments that ParseHostOptions can read again. Options of the
// batch as a whole, such as -o, -j and --report, are left out. An option that affects a single run
// must be added here, or batch runs would go without it.
std::vector<std::string> WorkerOptions(const HostOptions& options)
{
    std::vector<std::string> args;
    for (const std::string& plugin : options.plugins)
    {
        // Name and value go as two arguments, so a path with spaces, '=' or a leading '-' needs no
        // quoting for the parser.
        args.insert(args.end(), {"--plugin", plugin});
    }
    if (!options.defaultPlugin)
    {
        args.push_back("--no-default-plugin");
    }
    if (!options.logConfig.empty())
    {
        args.insert(args.end(), {"--log-config", options.logConfig});
    }
    if (options.verbose)
    {
        args.push_back("-v");
    }
    if (options.quiet)
    {
        args.push_back("-q");
    }
    // Left out at the default, which a worker starts from anyway.
    if (options.maxPixels != kDefaultMaxPixels)
    {
        args.insert(args.end(), {"--max-pixels", std::to_string(options.maxPixels)});
    }
    // The map holds one entry per NAME, so repeated ones have already shrunk to the last VALUE. A
    // NAME has no '=', so splitting at the first one gives the same pair back, even for a VALUE
    // like "b=c".
    for (const auto& [name, value] : options.scriptArgs)
    {
        args.insert(args.end(), {"--script-arg", name + "=" + value});
    }
    return args;
}
