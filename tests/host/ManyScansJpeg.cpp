// Writes a valid progressive JPEG of WIDTH x HEIGHT gray pixels with SCANS
// scans (at most 694: one DC scan, then for each of the 63 AC coefficients a
// first scan and up to ten refinements). "noise" pixels take many bytes,
// "flat" ones (128 or 129) few, so most scans are nearly empty:
//   many_scans_jpeg OUT.jpg WIDTH HEIGHT SCANS noise|flat
// Written with libjpeg's own encoder and scan script, so the decoder under
// test never sees a file that the host's encoder wrote.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: many_scans_jpeg OUT.jpg WIDTH HEIGHT SCANS noise|flat\n");
        return 2;
    }
    const auto width = static_cast<JDIMENSION>(std::atoi(argv[2]));
    const auto height = static_cast<JDIMENSION>(std::atoi(argv[3]));
    const int wanted = std::atoi(argv[4]);
    const unsigned mask = std::string(argv[5]) == "flat" ? 1 : 0xFF;
    const unsigned base = mask == 1 ? 128 : 0;

    // The DC scan, then per coefficient k the first scan at Al 10 and its
    // refinements down to Al 0, until there are enough.
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int refinement = -1; refinement < 10 && static_cast<int>(scans.size()) < wanted;
         ++refinement)
    {
        for (int k = 1; k <= 63 && static_cast<int>(scans.size()) < wanted; ++k)
        {
            const int ah = refinement < 0 ? 0 : 10 - refinement;
            scans.push_back({1, {0}, k, k, ah, ah == 0 ? 10 : ah - 1});
        }
    }
    if (static_cast<int>(scans.size()) != wanted)
    {
        std::fprintf(stderr, "many_scans_jpeg: at most %d scans\n", static_cast<int>(scans.size()));
        return 2;
    }

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr)
    {
        std::perror(argv[1]);
        return 1;
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.scan_info = scans.data();
    cinfo.num_scans = wanted;
    jpeg_start_compress(&cinfo, TRUE);
    std::mt19937 random(1);
    std::vector<JSAMPLE> row(width);
    while (cinfo.next_scanline < height)
    {
        for (JSAMPLE& sample : row)
        {
            sample = static_cast<JSAMPLE>(base + (random() & mask));
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0 ? 0 : 1;
}
