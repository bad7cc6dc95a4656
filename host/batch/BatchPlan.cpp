/*
 * Turns the inputs of a batch into a list of jobs, each with an input, an output and a skip mark,
 * and refuses a plan in which one file would overwrite another. FindPhotos collects the photos,
 * walking folders through WalkFolder; OutputPath names each result; PlanBatch then compares inputs
 * and outputs by their FileKey. Planning itself writes nothing: MakeOutputFolder is the only
 * function here that changes the disk. PhotosInSubfolders and LeaveOutFolder reuse the same walk
 * and path rules for a count and for filtering finished jobs.
 */
#include "BatchPlan.h"

#include "PathGlob.h"
#include "VudavArezur/ImageFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes above 127 may be.
std::string Lower(std::string text)
{
    for (char& c : text)
    {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The format a file name's extension names, in any case; null for none.
const ImageFileFormat* FormatOfName(const std::string& name)
{
    // The list is static so that the returned pointer stays valid after the call.
    static const std::vector<ImageFileFormat> formats = ImageFileFormats();
    // The extension keeps its dot, and a name such as ".jpg" has none, since its leading dot
    // starts the name.
    const std::string extension = Lower(fs::path(name).extension().string());
    for (const ImageFileFormat& format : formats)
    {
        if (std::find(format.extensions.begin(), format.extensions.end(), extension) !=
            format.extensions.end())
        {
            return &format;
        }
    }
    return nullptr;
}

// Whether SaveBitmap can write a file of this name; an unknown type is
// the script's to judge.
bool IsWritableName(const std::string& name)
{
    const ImageFileFormat* format = FormatOfName(name);
    return format == nullptr || format->writable;
}

// One name per file for comparing paths: symbolic links and "." or ".."
// resolved as far as the path exists; without case on Windows, whose file
// systems ignore it.
std::string FileKey(const fs::path& path)
{
    std::error_code failure;
    // The path is made absolute first, because a relative path that does not exist could otherwise
    // stay relative and never equal the same file's full path.
    fs::path key = fs::weakly_canonical(fs::absolute(path, failure), failure);
    if (failure)
    {
        key = fs::absolute(path, failure).lexically_normal();
    }
#if defined(_WIN32)
    return Lower(key.string());
#else
    return key.string();
#endif
}

// For a photo found in a folder, relative keeps the subfolders; for a file given by name it is the
// file name alone.
struct Photo
{
    fs::path input;
    fs::path relative; // its path below OUTDIR
};

#if defined(_WIN32)
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

// Whether --exclude leaves out the entry at relative (below its INPUT
// folder): a pattern without '/' matches its name, one with '/' its path.
bool Excluded(const std::vector<std::string>& excludes, const fs::path& relative)
{
    const std::string name = relative.filename().string();
    const std::string path = relative.generic_string();
    for (const std::string& pattern : excludes)
    {
        const bool byPath = pattern.find('/') != std::string::npos;
        if (MatchesGlob(pattern, byPath ? path : name, kNamesIgnoreCase))
        {
            return true;
        }
    }
    return false;
}

// Looks at the last part of the path only. Files below a hidden folder need no test of their own,
// because WalkFolder does not descend into it.
bool IsHidden(const fs::path& path)
{
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// The photos of one folder, sorted by path; the output folder itself is left
// out, so that outputs of an earlier run are never read as photos, and so
// are hidden and excluded entries (a folder with what it holds). With
// minDepth 1 only the photos of its subfolders count.
bool WalkFolder(const fs::path& folder, const BatchOptions& options, bool recursive, int minDepth,
                std::vector<Photo>& photos, LeftOut& leftOut, std::string& error)
{
    // Collected apart from photos, so that sorting touches this folder only and the order of the
    // inputs is kept.
    std::vector<Photo> found;
    std::error_code failure;
    const fs::path outDir = options.outDir.empty() ? fs::path() : fs::path(options.outDir);
    fs::recursive_directory_iterator it(folder, failure), end;
    for (; !failure && it != end; it.increment(failure))
    {
        std::error_code ignored;
        const fs::path relative = it->path().lexically_relative(folder);
        const bool isFolder = it->is_directory(ignored);
        const bool isPhoto =
            !isFolder && it->is_regular_file(ignored) && IsPhotoName(relative.filename().string());
        const bool hidden = IsHidden(relative);
        // An entry that is both hidden and excluded is counted once, as hidden.
        const bool excluded = !hidden && Excluded(options.excludes, relative);
        // equivalent compares the folders themselves, so the output folder is recognised however
        // its path is spelled. If it does not exist yet, the call fails and gives false.
        if (isFolder && (!recursive || hidden || excluded ||
                         (!outDir.empty() && fs::equivalent(it->path(), outDir, ignored))))
        {
            // Only stops the descent into this folder; the walk goes on with its neighbours.
            // Photos inside are not visited and so are missing from the leftOut counts.
            it.disable_recursion_pending();
        }
        // Entries directly in the folder have depth 0, so minDepth 1 drops them. This comes before
        // the counting, so leftOut counts photos only.
        if (!isPhoto || it.depth() < minDepth)
        {
            continue;
        }
        if (hidden || excluded)
        {
            ++(hidden ? leftOut.hidden : leftOut.excluded);
            continue;
        }
        found.push_back({it->path(), relative});
    }
    // An unreadable subfolder also ends the loop with failure set. The whole walk then fails and
    // photos gets nothing from it, rather than a part.
    if (failure)
    {
        error = "cannot read the folder '" + folder.string() + "': " + failure.message();
        return false;
    }
    // The system lists entries in no fixed order; sorting makes the jobs come out the same on each
    // run.
    std::sort(found.begin(), found.end(),
              [](const Photo& a, const Photo& b) { return a.relative < b.relative; });
    photos.insert(photos.end(), found.begin(), found.end());
    return true;
}

bool FindPhotos(const BatchOptions& options, const std::vector<std::string>& inputs,
                std::vector<Photo>& photos, LeftOut& leftOut, std::string& error)
{
    std::error_code failure;
    for (const std::string& input : inputs)
    {
        const fs::path path(input);
        const fs::file_status status = fs::status(path, failure);
        if (failure || !fs::exists(status))
        {
            error = "cannot read '" + input +
                    "': " + (failure ? failure.message() : std::string("no such file or folder"));
            return false;
        }
        if (fs::is_directory(status))
        {
            if (!WalkFolder(path, options, options.recursive, 0, photos, leftOut, error))
            {
                return false;
            }
        }
        else
        {
            // A file named outright is taken as it is, without the tests for extension, hidden
            // names or excludes.
            photos.push_back({path, path.filename()});
        }
    }
    return true;
}

// With OUTDIR "out" and extension "png", the photo a/b.jpg below its input folder goes to
// out/a/b.png. Without OUTDIR the result lies beside the photo. A requested extension wins;
// otherwise the name changes only when its format is known and cannot be written.
fs::path OutputPath(const BatchOptions& options, const Photo& photo)
{
    fs::path output =
        options.outDir.empty() ? photo.input : fs::path(options.outDir) / photo.relative;
    if (!options.extension.empty())
    {
        output.replace_extension("." + options.extension);
    }
    else if (!IsWritableName(output.filename().string()))
    {
        output.replace_extension(std::string(".") + kUnwritableOutputExtension);
    }
    return output;
}
} // namespace

bool IsPhotoName(const std::string& name)
{
    // Every format the image files know, also those this build cannot read:
    // such a photo fails with a reason naming its format, rather than
    // vanishing from the batch.
    return FormatOfName(name) != nullptr;
}

bool PlanBatch(const BatchOptions& options, const std::vector<std::string>& inputs,
               std::vector<BatchJob>& jobs, LeftOut& leftOut, std::string& error)
{
    std::vector<Photo> photos;
    if (!FindPhotos(options, inputs, photos, leftOut, error))
    {
        return false;
    }
    // All inputs are entered before any output is checked, because an output may clash with a
    // photo that comes later in the list. For a file given twice, emplace keeps the first index.
    std::map<std::string, std::size_t> inputKeys;
    for (std::size_t i = 0; i < photos.size(); ++i)
    {
        inputKeys.emplace(FileKey(photos[i].input), i);
    }
    std::map<std::string, std::size_t> outputKeys;
    // jobs is filled as the checks go, so after a failure it holds only the photos before the
    // faulty one. The plan counts only when true is returned.
    jobs.clear();
    for (std::size_t i = 0; i < photos.size(); ++i)
    {
        const fs::path output = OutputPath(options, photos[i]);
        const std::string key = FileKey(output);
        BatchJob job{photos[i].input.string(), output.string(), false};
        // When the key is taken, emplace changes nothing and returns the earlier entry, whose
        // index names the other photo in the message.
        const auto taken = outputKeys.emplace(key, i);
        if (!taken.second)
        {
            const Photo& other = photos[taken.first->second];
            error = FileKey(other.input) == FileKey(photos[i].input)
                        ? "the photo '" + job.input + "' is given twice"
                        : "'" + other.input.string() + "' and '" + job.input +
                              "' would both be written to '" + job.output + "'";
            return false;
        }
        const auto photo = inputKeys.find(key);
        // Refused even with --in-place, since it would destroy a different photo. Given a.tif and
        // then a.jpg with the extension jpg, the output of a.tif is the input a.jpg.
        if (photo != inputKeys.end() && photo->second != i)
        {
            error = "the output of '" + job.input + "' would replace the photo '" +
                    photos[photo->second].input.string() + "'";
            return false;
        }
        // Here the output is the photo's own file, which is allowed only with --in-place.
        if (photo != inputKeys.end() && !options.inPlace)
        {
            error = "the output of '" + job.input +
                    "' would replace the photo itself; give --in-place to allow that, or "
                    "another -o OUTDIR";
            return false;
        }
        std::error_code failure;
        // A missing output is the usual case and no error: the status is then neither a folder nor
        // an existing file.
        const fs::file_status status = fs::status(output, failure);
        if (fs::is_directory(status))
        {
            error = "the output of '" + job.input + "', '" + job.output + "', is a folder";
            return false;
        }
        // An existing output leaves the job in the list with its mark set, after it has passed the
        // same checks as the others. An output that is the photo itself always exists, so such a
        // job is skipped whenever skipExisting is on.
        job.skip = options.skipExisting && fs::exists(status);
        jobs.push_back(job);
    }
    return true;
}

std::size_t PhotosInSubfolders(const BatchOptions& options, const std::vector<std::string>& inputs)
{
    std::vector<Photo> photos;
    LeftOut ignored;
    for (const std::string& input : inputs)
    {
        std::error_code failure;
        std::string error;
        if (fs::is_directory(input, failure))
        {
            // Recursion is forced on whatever the options say, and minDepth 1 leaves out the
            // photos directly in the folder. A folder that cannot be read adds nothing to the
            // count, and its error is dropped.
            WalkFolder(input, options, true, 1, photos, ignored, error);
        }
    }
    return photos.size();
}

bool MakeOutputFolder(const std::string& output, std::string& error)
{
    const fs::path folder = fs::path(output).parent_path();
    std::error_code failure;
    // An empty parent means the current folder, which needs no creating.
    if (folder.empty() || fs::is_directory(folder, failure))
    {
        return true;
    }
    // Creates missing parents as well.
    fs::create_directories(folder, failure);
    if (failure)
    {
        error = "cannot create the folder '" + folder.string() + "': " + failure.message();
        return false;
    }
    return true;
}

void LeaveOutFolder(const std::string& folderPath, std::vector<BatchJob>& jobs)
{
    std::error_code failure;
    const fs::path folder = fs::weakly_canonical(folderPath, failure);
    if (failure)
    {
        // Without a resolved folder there is nothing to compare with, so all jobs stay.
        return;
    }
    const auto inFolder = [&](const BatchJob& job)
    {
        std::error_code unknown;
        const fs::path input = fs::weakly_canonical(job.input, unknown);
        const fs::path relative = input.lexically_relative(folder);
        // With the folder /p/out, the input /p/out/a/b.jpg becomes a/b.jpg and its job goes, while
        // /p/c.jpg becomes ../c.jpg and stays. Comparing the first component rather than the first
        // characters keeps a folder named "..x" from looking like a step upwards. An input that
        // cannot be resolved keeps its job.
        return !unknown && !relative.empty() && *relative.begin() != "..";
    };
    // remove_if keeps the order of the remaining jobs.
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), inFolder), jobs.end());
}
