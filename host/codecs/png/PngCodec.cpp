// PNG through libspng. Every colour type and bit depth is decoded to 8-bit
// RGB, row by row into the bitmap (interlaced files with alpha through one
// buffer of the whole image): gray and palette images are expanded, 16-bit samples
// scaled; alpha, also from tRNS, goes to the alpha plane. Files are written
// by the host's own PNG writer with the kept chunks.
#include "ImageCodec.h"
#include "ImageMetadata.h"
#include "LargeBlockPages.h"
#include "PngWriter.h"
#include "UsableCores.h"

#include <spng.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
struct ContextFree
{
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

Context NewContext(int flags)
{
    Context ctx(spng_ctx_new(flags));
    if (!ctx)
    {
        throw std::bad_alloc();
    }
    return ctx;
}

void Check(int status, const char* what)
{
    if (status != 0)
    {
        throw ImageError(std::string(what) + " (" + spng_strerror(status) + ")");
    }
}

const char kXmpKeyword[] = "XML:com.adobe.xmp";
// Where ImageMagick and exiftool keep Photoshop blocks with IPTC: a text of
// a line break, a name, the length and the bytes in hexadecimal.
const char kIptcKeyword[] = "Raw profile type iptc";

std::string RawProfileText(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = "\nIPTC profile\n" + std::string(8, ' ') + "\n";
    const std::string length = std::to_string(bytes.size());
    text.replace(text.size() - 1 - length.size(), length.size(), length);
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        const auto b = static_cast<unsigned char>(bytes[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
        if (i % 36 == 35 || i + 1 == bytes.size())
        {
            text += '\n';
        }
    }
    return text;
}

// The bytes of a raw profile text; empty when it is malformed.
std::string RawProfileBytes(const std::string& text)
{
    std::size_t at = text.find('\n', 1);
    if (text.empty() || text[0] != '\n' || at == std::string::npos)
    {
        return std::string();
    }
    at = text.find('\n', at + 1);
    if (at == std::string::npos)
    {
        return std::string();
    }
    std::string bytes;
    int high = -1;
    for (std::size_t i = at + 1; i < text.size(); ++i)
    {
        const char c = text[i];
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0)
        {
            if (c == '\n' || c == ' ' || c == '\r' || c == '\t')
            {
                continue;
            }
            return std::string();
        }
        if (high < 0)
        {
            high = v;
        }
        else
        {
            bytes += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    return bytes;
}

std::string Deflate(const std::string& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  9) != Z_OK)
    {
        throw ImageError("cannot compress PNG metadata");
    }
    out.resize(size);
    return out;
}

std::string Be32(std::uint32_t value)
{
    std::string out;
    PutU32(out, value, true);
    return out;
}

// Text chunks as the file held them (zTXt and compressed iTXt compressed
// again); the XMP packet goes to the metadata.
void ReadText(spng_ctx* ctx, ImageMetadata& m)
{
    std::uint32_t count = 0;
    if (spng_get_text(ctx, nullptr, &count) != 0 || count == 0)
    {
        return;
    }
    std::vector<spng_text> texts(count);
    if (spng_get_text(ctx, texts.data(), &count) != 0)
    {
        return;
    }
    for (const spng_text& t : texts)
    {
        const std::string keyword(t.keyword);
        const std::string text(t.text, t.length);
        if (t.type == SPNG_ITXT && keyword == kXmpKeyword && m.xmp.empty())
        {
            m.xmp = text;
        }
        else if (keyword == "Raw profile type exif" && m.exif.empty() &&
                 !RawProfileBytes(text).empty())
        {
            // Older writers' EXIF, with or without the JPEG segment's prefix.
            const std::string bytes = RawProfileBytes(text);
            const std::string exif =
                bytes.compare(0, 6, std::string("Exif\0\0", 6)) == 0 ? bytes.substr(6) : bytes;
            if (exif.compare(0, 4, "II*\0", 4) == 0 || exif.compare(0, 4, "MM\0*", 4) == 0)
            {
                m.exif = exif;
            }
        }
        else if (keyword == "Raw profile type 8bim" && m.photoshop.empty() &&
                 RawProfileBytes(text).compare(0, 4, "8BIM") == 0)
        {
            m.photoshop = RawProfileBytes(text);
            if (m.iptc.empty())
            {
                m.iptc = IptcOfPhotoshop(m.photoshop);
            }
        }
        else if (keyword == "Raw profile type xmp" && m.xmp.empty() &&
                 !RawProfileBytes(text).empty())
        {
            m.xmp = RawProfileBytes(text);
        }
        else if (keyword == kIptcKeyword && !RawProfileBytes(text).empty())
        {
            // Written anew from the Photoshop blocks and IPTC records.
            const std::string bytes = RawProfileBytes(text);
            const bool blocks = bytes.compare(0, 4, "8BIM") == 0;
            if (blocks && m.photoshop.empty())
            {
                m.photoshop = bytes;
            }
            if (m.iptc.empty())
            {
                m.iptc = blocks ? IptcOfPhotoshop(bytes) : bytes;
            }
        }
        else if (t.type == SPNG_TEXT)
        {
            m.pngChunks.push_back(RawChunk{"tEXt", keyword + '\0' + text});
        }
        else if (t.type == SPNG_ZTXT)
        {
            m.pngChunks.push_back(RawChunk{"zTXt", keyword + '\0' + '\0' + Deflate(text)});
        }
        else if (t.type == SPNG_ITXT)
        {
            std::string data = keyword + '\0' + static_cast<char>(t.compression_flag ? 1 : 0) +
                               '\0' + (t.language_tag ? t.language_tag : "") + '\0' +
                               (t.translated_keyword ? t.translated_keyword : "") + '\0';
            data += t.compression_flag ? Deflate(text) : text;
            m.pngChunks.push_back(RawChunk{"iTXt", data});
        }
    }
}

// Chunks libspng does not know whose type marks them safe to copy (a lower
// case fourth letter): a PNG editor keeps them whatever it changes.
void ReadSafeToCopyChunks(spng_ctx* ctx, ImageMetadata& m)
{
    std::uint32_t count = 0;
    if (spng_get_unknown_chunks(ctx, nullptr, &count) != 0 || count == 0)
    {
        return;
    }
    std::vector<spng_unknown_chunk> chunks(count);
    if (spng_get_unknown_chunks(ctx, chunks.data(), &count) != 0)
    {
        return;
    }
    for (const spng_unknown_chunk& c : chunks)
    {
        const std::string type(reinterpret_cast<const char*>(c.type), 4);
        if ((c.type[3] & 0x20) != 0 && c.data != nullptr)
        {
            m.pngChunks.push_back(
                RawChunk{type, std::string(static_cast<const char*>(c.data), c.length)});
        }
    }
}

// The background colour as 8-bit R, G, B (a "bKGD" chunk of three bytes
// here), written again in the new file's colour type.
void ReadBackground(spng_ctx* ctx, const spng_ihdr& ihdr, ImageMetadata& m)
{
    spng_bkgd bkgd{};
    if (spng_get_bkgd(ctx, &bkgd) != 0)
    {
        return;
    }
    std::uint16_t rgb[3] = {bkgd.red, bkgd.green, bkgd.blue};
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)
    {
        spng_plte plte{};
        if (spng_get_plte(ctx, &plte) != 0 || bkgd.plte_index >= plte.n_entries)
        {
            return;
        }
        const spng_plte_entry& e = plte.entries[bkgd.plte_index];
        m.pngChunks.push_back(RawChunk{
            "bKGD",
            {static_cast<char>(e.red), static_cast<char>(e.green), static_cast<char>(e.blue)}});
        return;
    }
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
        ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
    {
        rgb[0] = rgb[1] = rgb[2] = bkgd.gray;
    }
    std::string bytes;
    const unsigned max = (1u << ihdr.bit_depth) - 1;
    for (std::uint16_t v : rgb)
    {
        const unsigned byte = ihdr.bit_depth == 16 ? v >> 8 : (v > max ? 255 : v * 255 / max);
        bytes += static_cast<char>(byte);
    }
    m.pngChunks.push_back(RawChunk{"bKGD", bytes});
}

void ReadChunks(spng_ctx* ctx, const spng_ihdr& ihdr, ImageMetadata& m)
{
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile != nullptr)
    {
        m.icc.assign(iccp.profile, iccp.profile_len);
        m.iccName = iccp.profile_name;
    }
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0 && exif.data != nullptr)
    {
        m.exif.assign(exif.data, exif.length);
    }
    spng_phys phys{};
    if (spng_get_phys(ctx, &phys) == 0 && phys.ppu_x > 0 && phys.ppu_y > 0)
    {
        // Per metre as per inch when that is a whole number to the nearest
        // pixel per metre (300 dpi is 11811 per metre), else per centimetre.
        m.density.present = true;
        m.density.unit = PixelDensity::Unit::None;
        m.density.x = phys.ppu_x;
        m.density.y = phys.ppu_y;
        if (phys.unit_specifier == 1)
        {
            const double x = std::round(phys.ppu_x * 0.0254);
            const double y = std::round(phys.ppu_y * 0.0254);
            const bool inch =
                std::round(x / 0.0254) == phys.ppu_x && std::round(y / 0.0254) == phys.ppu_y;
            m.density.unit = inch ? PixelDensity::Unit::Inch : PixelDensity::Unit::Centimetre;
            m.density.x = inch ? x : phys.ppu_x / 100.0;
            m.density.y = inch ? y : phys.ppu_y / 100.0;
        }
    }
    std::uint8_t intent = 0;
    if (spng_get_srgb(ctx, &intent) == 0)
    {
        m.pngChunks.push_back(RawChunk{"sRGB", std::string(1, static_cast<char>(intent))});
    }
    std::uint32_t gamma = 0;
    if (spng_get_gama_int(ctx, &gamma) == 0)
    {
        m.pngChunks.push_back(RawChunk{"gAMA", Be32(gamma)});
    }
    spng_chrm_int chrm{};
    if (spng_get_chrm_int(ctx, &chrm) == 0)
    {
        m.pngChunks.push_back(RawChunk{"cHRM", Be32(chrm.white_point_x) + Be32(chrm.white_point_y) +
                                                   Be32(chrm.red_x) + Be32(chrm.red_y) +
                                                   Be32(chrm.green_x) + Be32(chrm.green_y) +
                                                   Be32(chrm.blue_x) + Be32(chrm.blue_y)});
    }
    ReadBackground(ctx, ihdr, m);
    spng_offs offs{};
    if (spng_get_offs(ctx, &offs) == 0)
    {
        m.pngChunks.push_back(
            RawChunk{"oFFs", Be32(static_cast<std::uint32_t>(offs.x)) +
                                 Be32(static_cast<std::uint32_t>(offs.y)) +
                                 std::string(1, static_cast<char>(offs.unit_specifier))});
    }
    ReadText(ctx, m);
    ReadSafeToCopyChunks(ctx, m);
    spng_time time{};
    if (spng_get_time(ctx, &time) == 0)
    {
        std::string data;
        data += static_cast<char>(time.year >> 8);
        data += static_cast<char>(time.year & 0xFF);
        for (std::uint8_t v : {time.month, time.day, time.hour, time.minute, time.second})
        {
            data += static_cast<char>(v);
        }
        m.pngChunks.push_back(RawChunk{"tIME", data});
    }
}

// Stores the pixels first, first + step, ... of a decoded row of RGB8 or
// RGBA8 samples (an interlaced pass gives every step-th) into the bitmap and
// the alpha plane.
void StoreRow(const unsigned char* in, std::uint32_t y, bool alpha, BitmapBuffer& bitmap,
              unsigned char* rows, ImageInfo& info, std::uint32_t first = 0, std::uint32_t step = 1)
{
    unsigned char* out = rows + static_cast<std::size_t>(bitmap.bytesPerRow) * y;
    const std::uint32_t width = bitmap.width;
    if (!alpha)
    {
        CopySwappingRedBlue(in, out, width);
        return;
    }
    unsigned char* a = GrowAlphaRows(info, width, bitmap.height, y, 1);
    for (std::uint32_t x = first; x < width; x += step)
    {
        out[3 * x] = in[4 * x + 2];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x];
        a[x] = in[4 * x + 3];
    }
}

std::string PhysChunk(const PixelDensity& d)
{
    const bool metric = d.unit != PixelDensity::Unit::None;
    const double per = d.unit == PixelDensity::Unit::Inch         ? 1 / 0.0254
                       : d.unit == PixelDensity::Unit::Centimetre ? 100.0
                                                                  : 1.0;
    auto ppu = [per](double v)
    {
        const double scaled = std::round(v * per);
        return scaled >= 1 && scaled <= 2147483647.0 ? static_cast<std::uint32_t>(scaled) : 1u;
    };
    return Be32(ppu(d.x)) + Be32(ppu(d.y)) + std::string(1, metric ? '\1' : '\0');
}

std::vector<PngChunk> MetadataChunks(const BitmapBuffer& bitmap, const EncodeSettings& settings,
                                     ImageNotices& notices)
{
    std::vector<PngChunk> chunks;
    const ImageMetadata* m = settings.metadata;
    if (m == nullptr)
    {
        return chunks;
    }
    const bool samePng = settings.metadataType == ImageFileType::Png;
    if (!m->icc.empty())
    {
        const std::string name = m->iccName.empty() ? "ICC profile" : m->iccName;
        chunks.push_back(PngChunk{"iCCP", name + '\0' + '\0' + Deflate(m->icc)});
    }
    // Colour chunks first: they must come before the image data, and sRGB
    // gives way to an ICC profile.
    const char* const colourTypes[] = {"sRGB", "gAMA", "cHRM"};
    if (samePng)
    {
        for (const RawChunk& c : m->pngChunks)
        {
            for (const char* type : colourTypes)
            {
                if (c.type == type && !(c.type == "sRGB" && !m->icc.empty()))
                {
                    chunks.push_back(PngChunk{c.type, c.data});
                }
            }
        }
    }
    const bool gray = settings.gray || bitmap.format == IMAGE_FORMAT_GRAY8;
    for (const RawChunk& c : samePng ? m->pngChunks : std::vector<RawChunk>())
    {
        if (c.type == "bKGD" && c.data.size() == 3)
        {
            std::string data;
            for (std::size_t i = 0; i < (gray ? 1u : 3u); ++i)
            {
                data += '\0';
                data += c.data[i];
            }
            chunks.push_back(PngChunk{"bKGD", data});
        }
    }
    if (m->density.present)
    {
        chunks.push_back(PngChunk{"pHYs", PhysChunk(m->density)});
    }
    if (!m->exif.empty())
    {
        chunks.push_back(PngChunk{"eXIf", m->exif});
    }
    if (!m->xmp.empty())
    {
        chunks.push_back(
            PngChunk{"iTXt", std::string(kXmpKeyword) + std::string(5, '\0') + m->xmp});
    }
    if (!m->photoshop.empty() || !m->iptc.empty())
    {
        chunks.push_back(PngChunk{"zTXt", std::string(kIptcKeyword) + '\0' + '\0' +
                                              Deflate(RawProfileText(PhotoshopBlocks(*m)))});
    }
    if (samePng)
    {
        for (const RawChunk& c : m->pngChunks)
        {
            const bool colour =
                c.type == "sRGB" || c.type == "gAMA" || c.type == "cHRM" || c.type == "bKGD";
            if (!colour)
            {
                chunks.push_back(PngChunk{c.type, c.data});
            }
        }
    }
    else
    {
        NoteDroppedChunks(*m, "PNG", notices);
    }
    return chunks;
}
} // namespace

DecodedImage DecodePng(std::FILE* file, const ImageLimits& limits, ImageNotices& notices)
{
    Context ctx = NewContext(0);
    Check(spng_set_image_limits(ctx.get(), limits.maxSide, limits.maxSide), "PNG set-up failed");
    Check(spng_set_chunk_limits(ctx.get(), limits.maxChunkBytes, limits.maxChunkBytes),
          "PNG set-up failed");
    Check(spng_set_png_file(ctx.get(), file), "PNG set-up failed");
    Check(spng_set_option(ctx.get(), SPNG_KEEP_UNKNOWN_CHUNKS, 1), "PNG set-up failed");

    spng_ihdr ihdr{};
    Check(spng_get_ihdr(ctx.get(), &ihdr), "not a valid PNG file");
    CheckImageSize(ihdr.width, ihdr.height, limits);

    DecodedImage image;
    ImageInfo& info = image.info;
    info.type = ImageFileType::Png;
    info.width = ihdr.width;
    info.height = ihdr.height;
    info.bitDepth = ihdr.bit_depth;
    info.gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    // Asking for tRNS reads the chunks before the image data: damage there
    // is told here, as later calls would only find the context unusable.
    spng_trns trns{};
    const int trnsStatus = spng_get_trns(ctx.get(), &trns);
    if (trnsStatus != SPNG_ECHUNKAVAIL)
    {
        Check(trnsStatus, "damaged or truncated PNG file");
    }
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || trnsStatus == 0;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    const std::size_t channels = alpha ? 4 : 3;
    std::size_t size = 0;
    Check(spng_decoded_image_size(ctx.get(), format, &size), "unsupported PNG file");
    const std::size_t rowBytes = static_cast<std::size_t>(ihdr.width) * channels;
    if (size != rowBytes * ihdr.height)
    {
        throw ImageError("unexpected PNG image size");
    }

    // Row by row into the bitmap: no second image-sized buffer to fault in
    // and copy. Interlaced passes of RGB fill the rows in place, swapped at
    // the end; those of RGBA (wider than the bitmap's rows) go through one
    // row, whose pixels of the pass are stored.
    BitmapPtr bitmap = NewRgbBitmap(ihdr.width, ihdr.height);
    const WritableRows locked(*bitmap);
    unsigned char* rows = locked.rows;
    Check(spng_decode_image(ctx.get(), nullptr, 0, format,
                            SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE),
          "damaged or truncated PNG file");
    const bool interlaced = ihdr.interlace_method != 0;
    const bool inPlace = interlaced && !alpha;
    std::vector<unsigned char> buffer(inPlace ? 0 : rowBytes);
    // Interlaced passes go over all rows again and again.
    PagesAhead ahead(rows, std::size_t{bitmap->bytesPerRow} * ihdr.height,
                     interlaced ? 1 : UsableCores());
    // Adam7: the first column and the column step of each pass.
    static const std::uint32_t kPassFirst[7] = {0, 4, 0, 2, 0, 1, 0};
    static const std::uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};
    int status = 0;
    do
    {
        spng_row_info row{};
        status = spng_get_row_info(ctx.get(), &row);
        if (status == 0)
        {
            ahead.Reached(std::size_t{bitmap->bytesPerRow} * row.row_num);
            unsigned char* target = rows + std::size_t{bitmap->bytesPerRow} * row.row_num;
            unsigned char* out = inPlace ? target : buffer.data();
            status = spng_decode_row(ctx.get(), out, rowBytes);
            if (!inPlace && (status == 0 || status == SPNG_EOI))
            {
                const int pass = interlaced ? row.pass : 6;
                StoreRow(out, row.row_num, alpha, *bitmap, rows, info, kPassFirst[pass],
                         kPassStep[pass]);
            }
        }
    } while (status == 0);
    if (status != SPNG_EOI)
    {
        Check(status, "damaged or truncated PNG file");
    }
    if (alpha)
    {
        // Every row has had pixels; the plane is whole.
        GrowAlphaRows(info, ihdr.width, ihdr.height, 0, ihdr.height);
    }
    for (std::uint32_t y = 0; inPlace && y < ihdr.height; ++y)
    {
        unsigned char* row = rows + std::size_t{bitmap->bytesPerRow} * y;
        CopySwappingRedBlue(row, row, ihdr.width);
    }
    // The chunks after the image data; damage there costs only metadata.
    // libspng drops ancillary chunks with a wrong checksum itself, and checks
    // the last image data chunk's only here: that one is damaged pixels.
    const int tail = spng_decode_chunks(ctx.get());
    if (tail == SPNG_ECHUNK_CRC)
    {
        Check(tail, "damaged PNG file");
    }
    if (tail != 0)
    {
        notices.Add("damaged chunks after the image data not kept");
    }
    ReadChunks(ctx.get(), ihdr, info.metadata);
    ReadExifFields(info.metadata, limits);
    if (ihdr.bit_depth == 16)
    {
        notices.Add("16-bit samples reduced to 8-bit");
    }
    image.bitmap = std::move(bitmap);
    return image;
}

void EncodePng(const BitmapBuffer& bitmap, const EncodeSettings& settings, std::FILE* file,
               ImageNotices& notices)
{
    if (!IsSavableFormat(bitmap.format))
    {
        throw ImageError("format " + std::to_string(static_cast<int>(bitmap.format)) +
                         " cannot be saved as PNG");
    }
    const LockedRows locked(bitmap);
    const unsigned char* rows = locked.rows;

    const bool gray = settings.gray || bitmap.format == IMAGE_FORMAT_GRAY8;
    const bool alpha = settings.alpha != nullptr;
    PngImage image;
    image.width = bitmap.width;
    image.height = bitmap.height;
    image.colorType = static_cast<std::uint8_t>((gray ? 0 : 2) + (alpha ? 4 : 0));
    image.fileRow = [&bitmap, &settings, rows](std::uint32_t y, unsigned char* out)
    { CopyEncodedRow(bitmap, settings, rows, y, out); };
    image.chunks = MetadataChunks(bitmap, settings, notices);
    PngWriteSettings write;
    write.compression = settings.compression;
    WritePng(image, write, file);
}
