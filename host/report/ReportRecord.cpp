/*
 * Turns a photo's record into text and back, one fact per line, each line led by a key word.
 * FormatPhotoRecord and ParsePhotoRecord mirror each other, so a change to the fields or their
 * order must be made in both. The parser skips keys it does not know and keeps what it could read
 * even when it returns false. The remaining functions derive the names of a photo's files from a
 * shared prefix and judge file types by extension.
 */
#include "ReportRecord.h"

#include <sstream>

namespace
{
constexpr const char* kMagic = "vudavarezur-photo-record 1";

// Paths go into the record as hexadecimal bytes: any byte may be in a name.
std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool Unhex(const std::string& text, std::string& out)
{
    // Accepts lower-case digits only, as Hex writes them; -1 marks any other character.
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (text.size() % 2 != 0)
    {
        return false;
    }
    // On a bad digit out is left with the bytes decoded so far; ParseSide then resets its whole
    // side.
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0)
        {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

void FormatSide(std::ostringstream& out, const char* name, const PhotoSide& side)
{
    // No line at all stands for a missing side; the parser then leaves present at false.
    if (!side.present)
    {
        return;
    }
    // The "-" holds the place of an empty path. With nothing there, the parser would take the
    // first histogram count for the path. It cannot be mistaken for a path, as it is no hex digit.
    out << name << ' ' << side.width << ' ' << side.height << ' ' << side.means[0] << ' '
        << side.means[1] << ' ' << side.means[2] << ' ' << side.thumbWidth << ' '
        << side.thumbHeight << ' ' << (side.path.empty() ? "-" : Hex(side.path));
    for (const auto& channel : side.histogram)
    {
        for (std::uint32_t count : channel)
        {
            out << ' ' << count;
        }
    }
    out << '\n';
}

bool ParseSide(std::istringstream& in, PhotoSide& side)
{
    std::string path;
    in >> side.width >> side.height >> side.means[0] >> side.means[1] >> side.means[2] >>
        side.thumbWidth >> side.thumbHeight >> path;
    for (auto& channel : side.histogram)
    {
        for (std::uint32_t& count : channel)
        {
            in >> count;
        }
    }
    // A failed read leaves the stream failed, so one test covers the fields and all 96 counts. The
    // reset keeps a half-read side from being used.
    if (!in || (path != "-" && !Unhex(path, side.path)))
    {
        side = PhotoSide();
        return false;
    }
    side.present = true;
    return true;
}
} // namespace

std::string FormatPhotoRecord(const PhotoRecord& record)
{
    std::ostringstream out;
    out.precision(6);
    // Fixed notation with six decimals applies to the means; the integers are not affected.
    out << std::fixed;
    out << kMagic << '\n';
    FormatSide(out, "before", record.before);
    FormatSide(out, "after", record.after);
    if (record.hasOffsets)
    {
        out << "offsets " << record.offsets[0] << ' ' << record.offsets[1] << ' '
            << record.offsets[2] << '\n';
    }
    // The note must be a single line, since a line break in it would start a new key. RecordNote
    // replaces line breaks with spaces for that reason.
    if (!record.note.empty())
    {
        out << "note " << record.note << '\n';
    }
    // Written as separate lines and only when set, so a missing line means no alpha or no preview.
    for (const char* name : {"before", "after"})
    {
        const PhotoSide& side = name[0] == 'b' ? record.before : record.after;
        if (side.present && side.thumbAlpha)
        {
            out << "alpha " << name << '\n';
        }
        if (side.present && side.viewWidth > 0)
        {
            out << "view " << name << ' ' << side.viewWidth << ' ' << side.viewHeight << '\n';
        }
    }
    for (const std::string& notice : record.notices)
    {
        out << "notice " << notice << '\n';
    }
    return out.str();
}

bool ParsePhotoRecord(const std::string& text, PhotoRecord& record)
{
    std::istringstream lines(text);
    std::string line;
    // Text with a different first line is refused before the record is touched.
    if (!std::getline(lines, line) || line != kMagic)
    {
        return false;
    }
    bool whole = true;
    while (std::getline(lines, line))
    {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "before" || key == "after")
        {
            // The call stands left of &&, so that this side is still parsed after an earlier line
            // has failed.
            whole = ParseSide(in, key == "before" ? record.before : record.after) && whole;
        }
        else if (key == "offsets")
        {
            in >> record.offsets[0] >> record.offsets[1] >> record.offsets[2];
            record.hasOffsets = static_cast<bool>(in);
            whole = record.hasOffsets && whole;
        }
        else if (key == "note")
        {
            // Cut from the line rather than read with >>, which would stop at the first space.
            // "note " is 5 characters long, and "notice " below is 7.
            record.note = line.size() > 5 ? line.substr(5) : std::string();
        }
        else if (key == "notice" && line.size() > 7)
        {
            record.notices.push_back(line.substr(7));
        }
        else if (key == "view")
        {
            std::string name;
            std::uint32_t width = 0, height = 0;
            in >> name >> width >> height;
            PhotoSide& side = name == "after" ? record.after : record.before;
            // A line that cannot be read counts as no preview and does not make the record
            // incomplete.
            side.viewWidth = in ? width : 0;
            side.viewHeight = in ? height : 0;
        }
        else if (key == "alpha")
        {
            std::string name;
            in >> name;
            (name == "after" ? record.after : record.before).thumbAlpha = true;
        }
    }
    return whole;
}

std::string RecordFile(const std::string& prefix)
{
    return prefix + ".txt";
}

std::string ViewFile(const std::string& prefix, bool after, bool alpha)
{
    // "folder/000001" after the run with alpha gives "folder/000001-after-view.png".
    return prefix + (after ? "-after-view" : "-before-view") + (alpha ? ".png" : ".jpg");
}

bool BrowsersShow(const std::string& path)
{
    // Finds the last dot or separator, whichever comes later. In "shots.d/img" that is the slash,
    // so the dot in the folder name is not taken for an extension.
    const std::size_t dot = path.find_last_of("./\\");
    std::string extension = dot != std::string::npos && path[dot] == '.' ? path.substr(dot) : "";
    for (char& c : extension)
    {
        // Lowers ASCII letters only, independent of the locale: "IMG.JPG" is compared as ".jpg".
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const char* shown : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".avif", ".bmp"})
    {
        if (extension == shown)
        {
            return true;
        }
    }
    return false;
}

std::string ThumbnailFile(const std::string& prefix, bool after, bool alpha)
{
    return prefix + (after ? "-after" : "-before") + (alpha ? ".png" : ".jpg");
}
