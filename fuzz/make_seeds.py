#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/, one file per seed.

The encodings follow fuzz/FuzzInput.h and the targets' input layouts; run it
again after changing either, and commit what it writes. PNG and TIFF seeds
are written here; JPEG seeds are the test fixture tests/host/data/gradient.jpg
and, given the path of a built vudavarezur as argument, small files that the
host itself saves, in every format it writes (WebP, HEIC, AVIF, JPEG XL
too), with the test fixtures' DNG file from the image_fixtures program beside
it and, when exiftool is there, HEIC and JPEG XL seeds carrying EXIF
and XMP blocks, and when vips is there, RGBA WebP, HEIC, AVIF and JPEG XL
seeds.

    fuzz/make_seeds.py [build/default/bin/vudavarezur]
"""
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def sized(v):
    """Input::Sized: small values in one byte, then 16 and 32 bits."""
    if v <= 32:
        return bytes([v])
    if v <= 0xFFFF:
        return bytes([128]) + u16(v)
    return bytes([224]) + u32(v)


def signed(v):
    """Input::SignedSized."""
    if -64 <= v <= 63:
        return bytes([v + 64])
    return bytes([128]) + u32(v)


# --- fuzz_image_color ---------------------------------------------------------

def fmt(v):
    if -1 <= v <= 11:
        return bytes([v + 1])
    return bytes([240]) + u32(v)


def create(format_, width, height, alignment):
    return bytes([0]) + fmt(format_) + sized(width) + sized(height) + sized(alignment)


def add_data(rows, seed, stage):
    if 0 <= stage <= 3:
        return bytes([1]) + sized(rows) + bytes([seed, stage])
    return bytes([1]) + sized(rows) + bytes([seed, 250]) + u32(stage)


def best_color(flags=0, rect=(0, 0, 0, 0)):
    return bytes([2, flags]) + b"".join(sized(v) for v in rect)


def color_value(c0, c1, c2):
    return bytes([3]) + signed(c0) + signed(c1) + signed(c2)


def apply_(count, seed):
    return bytes([4]) + sized(count) + bytes([seed])


def c_param(special=None, raw=None):
    # Specials: 0 NaN, 1 inf, 2 -inf, 3 0, 4 -0, 5 1e30, 6 -1e30, 7 denormal,
    # 8 0.5, 9 10.
    if raw is not None:
        return bytes([5, 200]) + struct.pack("<f", raw)
    return bytes([5, special])


def keep_rows(flag):
    return bytes([6, 1 if flag else 0])


IMAGE_COLOR = {
    "strips-and-estimate": create(3, 5, 10, 2) + add_data(4, 1, 0) + add_data(6, 2, 1)
    + add_data(1, 3, 2) + best_color() + best_color(2, (0, 2, 5, 10)),
    "offsets-and-apply": create(3, 4, 3, 1) + color_value(150, -150, 7) + apply_(3, 9)
    + apply_(0, 0),
    "four-byte-formats": create(0, 5, 2, 4) + apply_(2, 4) + create(1, 5, 2, 8) + apply_(2, 5)
    + create(2, 3, 2, 1) + add_data(2, 6, 0) + best_color(),
    "rejected-after-created": create(3, 4, 2, 1) + create(7, 4, 2, 1) + apply_(1, 1)
    + add_data(1, 1, 0) + best_color() + create(-1, 1, 1, 1) + create(0x7FFFFFFF, 1, 1, 1),
    "wrapped-capacity-zero": create(1, 16384, 65536, 1) + add_data(1, 1, 0) + best_color(),
    "wrapped-capacity-small": create(1, 16384, 65537, 1) + add_data(1, 1, 0)
    + add_data(1, 2, 1) + best_color(),
    "zero-alignment-and-width": create(3, 7, 4, 0) + add_data(4, 1, 0) + apply_(4, 1)
    + create(3, 0, 4, 4) + add_data(4, 1, 0) + best_color(),
    "strength-extremes": create(3, 2, 2, 1) + add_data(2, 7, 0) + c_param(0) + best_color()
    + c_param(1) + best_color() + c_param(raw=-3.5) + best_color(),
    "odd-stages": create(3, 2, 4, 1) + add_data(2, 1, 3) + add_data(2, 1, -1)
    + add_data(5, 1, 0) + add_data(2, 1, 1),
    "rectangles": create(4, 3, 4, 1) + add_data(4, 3, 0) + best_color(2, (2, 1, 1, 3))
    + best_color(2, (0, 3, 99, 1)) + best_color(2, (0, 9, 3, 10)) + best_color(1),
    "padding-pixel": create(3, 3, 2, 4) + color_value(20, -20, 5) + apply_(2, 8),
    "row-sums-only": keep_rows(False) + create(1, 30, 6, 4) + add_data(4, 5, 0)
    + add_data(2, 6, 2) + best_color() + best_color(2, (0, 1, 30, 5))
    + best_color(2, (3, 0, 9, 6)) + create(7, 1, 1, 1) + add_data(1, 1, 0) + keep_rows(True)
    + create(3, 30, 2, 1) + add_data(2, 7, 0) + best_color(2, (3, 0, 9, 2)),
}

# --- fuzz_script_functions ----------------------------------------------------

GET_AUTO_COLOR, CANCELED, RAISES, COLLECTS, NO_CALLBACK, ROW_LIMIT, REFUSE_HEAP = (
    1, 2, 4, 8, 16, 32, 64)
NO_CANCEL = 255


def call(options, args, cancel_at=NO_CANCEL, row_limit=None, arm_at_lock=None, refusals=None):
    out = bytes([options, cancel_at])
    if options & ROW_LIMIT:
        out += sized(row_limit)
    if options & REFUSE_HEAP:
        out += bytes([arm_at_lock - 1]) + sized(refusals - 1)
    return out + bytes([len(args)]) + b"".join(args)


def nil():
    return bytes([0])


def boolean(v):
    return bytes([1, 1 if v else 0])


def number(v):
    return bytes([2, 0]) + signed(v)


def special_number(index):
    # 0 NaN, 1 inf, 2 -inf, 3 2^31, 4 -2^31-1, 5 2^53+1, 6 1e300, 7 -0, 8 0.5, 9 -100.5
    return bytes([2, 160 + index])


def string(index):
    # "10", "-5", "0x1F", "  7  ", "1e3", "1e999", "nan", "inf", "", "abc",
    # "1.5", "'", "\\", "\n", "150"
    return bytes([3, index])


def table(*values):
    return bytes([4, len(values)]) + b"".join(bytes([0]) + v for v in values)


def offsets(a, b, c):
    return table(number(a), number(b), number(c))


def bitmap(width, height, bytes_per_row=0, pitch="rounded", fmt_=3, aux=0, seed=1):
    mode = {"as-given": 0, "rounded": 1, "packed": 2}[pitch]
    return (bytes([5]) + sized(width) + sized(height) + sized(bytes_per_row) + bytes([mode])
            + bytes([fmt_ + 1]) + signed(aux) + bytes([seed]))


def empty_bitmap():
    return bytes([6])


def other_userdata(size, kind):
    return bytes([7, size, kind])


def bare_userdata(size):
    return bytes([8, size])


def small_lbitmap(size):
    return bytes([9, size])


def light_userdata():
    return bytes([10])


def function():
    return bytes([11])


def stack_value(byte):
    return bytes([12, byte])


def earlier_bitmap(byte=0):
    return bytes([13, byte])


SCRIPT = {
    "correct-small": call(0, [bitmap(4, 4, pitch="packed"), offsets(10, 0, -10)]),
    "correct-1000-rows": call(0, [bitmap(2, 1000), offsets(10, 20, 30)]),
    "correct-449-rows": call(0, [bitmap(5, 449, seed=3), offsets(-7, 63, -64)]),
    "correct-padding": call(0, [bitmap(5, 3, 16, pitch="as-given"), offsets(1, 2, 3)]),
    "correct-clamped": call(0, [bitmap(3, 2), table(number(-64), special_number(3),
                                                    string(14), number(9))]),
    "correct-strings": call(0, [bitmap(3, 3), table(string(2), string(6), string(5))]),
    "estimate-small": call(GET_AUTO_COLOR, [bitmap(10, 10, seed=7)]),
    "estimate-400-rows": call(GET_AUTO_COLOR, [bitmap(3, 400, seed=9)]),
    "estimate-canceled-mid-run": call(GET_AUTO_COLOR, [bitmap(2, 1000)], cancel_at=3),
    "correct-canceled-mid-run": call(0, [bitmap(2, 1000), offsets(5, 5, 5)], cancel_at=2),
    "correct-canceled-before": call(CANCELED, [bitmap(4, 4), offsets(1, 1, 1)]),
    "estimate-canceled-before": call(GET_AUTO_COLOR | CANCELED, [bitmap(4, 4)]),
    "correct-not-rgb": call(0, [bitmap(4, 4, 16, pitch="as-given", fmt_=1), offsets(1, 2, 3)]),
    "estimate-format-minus-one": call(GET_AUTO_COLOR, [bitmap(4, 4, fmt_=-1)]),
    "correct-empty-bitmap": call(0, [empty_bitmap(), offsets(1, 2, 3)]),
    "correct-height-zero": call(0, [bitmap(4, 0), offsets(1, 2, 3)]),
    "estimate-absurd-pitch": call(GET_AUTO_COLOR, [bitmap(4, 0, 0xFFFFFFFF, pitch="as-given")]),
    "estimate-wide-pitch": call(GET_AUTO_COLOR, [bitmap(4, 2, 60000, pitch="as-given")]),
    "correct-pitch-mismatch": call(0, [bitmap(5, 4, 18, pitch="as-given"), offsets(1, 2, 3)]),
    "correct-too-large": call(ROW_LIMIT, [bitmap(10, 10), offsets(1, 2, 3)], row_limit=10),
    "correct-heap-refused": call(REFUSE_HEAP, [bitmap(3, 5), offsets(1, 2, 3)],
                                 arm_at_lock=4, refusals=1),
    "correct-heap-refused-more": call(REFUSE_HEAP, [bitmap(3, 5), offsets(1, 2, 3)],
                                      arm_at_lock=4, refusals=3),
    "estimate-heap-refused": call(GET_AUTO_COLOR | REFUSE_HEAP, [bitmap(3, 5)], arm_at_lock=2,
                                  refusals=1),
    "no-arguments": call(0, []) + call(GET_AUTO_COLOR, []),
    "offsets-only": call(0, [offsets(1, 2, 3)]),
    "two-offsets": call(0, [bitmap(2, 2), table(number(1), number(2))]),
    "empty-table": call(0, [bitmap(2, 2), table()]),
    "offset-not-number": call(0, [bitmap(2, 2), table(string(9), number(1), number(2))]),
    "offsets-a-number": call(0, [bitmap(2, 2), number(5)]),
    "bitmap-other-types": call(0, [other_userdata(16, 0), offsets(1, 2, 3)])
    + call(GET_AUTO_COLOR, [bare_userdata(16)]) + call(GET_AUTO_COLOR, [light_userdata()])
    + call(GET_AUTO_COLOR, [function()]),
    "bitmap-block-too-small": call(GET_AUTO_COLOR, [small_lbitmap(8)])
    + call(0, [small_lbitmap(0), offsets(1, 2, 3)]),
    "values-of-all-kinds": call(GET_AUTO_COLOR, [nil(), boolean(True), special_number(0),
                                                 string(3), table(nil(), boolean(False))]),
    "estimate-then-correct": call(GET_AUTO_COLOR, [bitmap(6, 6, seed=5)])
    + call(0, [earlier_bitmap(0), stack_value(2)]),
    "correct-twice": call(0, [bitmap(4, 4), offsets(50, 50, 50)])
    + call(0, [earlier_bitmap(1), offsets(-50, -50, -50)]),
    "callback-raises-collects": call(RAISES | COLLECTS, [bitmap(2, 1000), offsets(1, 2, 3)])
    + call(GET_AUTO_COLOR | RAISES | COLLECTS, [bitmap(2, 500)]),
    "no-callback": call(NO_CALLBACK, [bitmap(3, 3), offsets(1, 2, 3)])
    + call(GET_AUTO_COLOR | NO_CALLBACK, [bitmap(3, 3)]),
    "extra-arguments": call(GET_AUTO_COLOR, [number(1), string(0), bitmap(3, 3)])
    + call(0, [nil(), bitmap(3, 3), offsets(3, 2, 1)]),
}


# --- fuzz_kernels -------------------------------------------------------------

def kernel(which, format_, stride, rows, pixels, offsets=(10, 0, -10), misalign=0, seed=1):
    number = {"apply": 0, "sum": 1, "copy-sum": 2, "row-sums": 3}[which]
    return (bytes([number, format_]) + sized(stride) + sized(rows) + sized(pixels)
            + b"".join(signed(v) for v in offsets) + bytes([misalign, seed]))


KERNELS = {
    "apply-small": kernel("apply", 3, 12, 3, 0),
    "apply-streamed": kernel("apply", 1, 64, 5000, 0, (7, -7, 100), misalign=3),
    "apply-streamed-rgb": kernel("apply", 3, 3000, 100, 0, (-100, 50, 1), misalign=9),
    "apply-trailing-byte": kernel("apply", 3, 100, 2, 0, misalign=17),
    "apply-no-pixel": kernel("apply", 3, 2, 10, 0),
    "apply-saturating": kernel("apply", 4, 33, 3, 0, (100, 100, -100), misalign=63),
    "apply-four-bytes": kernel("apply", 0, 4100, 3, 0, (1, 2, 3), misalign=1),
    "sum-small": kernel("sum", 0, 40, 3, 10),
    "sum-wide": kernel("sum", 3, 1000, 2, 333, misalign=5),
    "sum-part-of-row": kernel("sum", 2, 400, 9, 31),
    "copy-sum-small": kernel("copy-sum", 3, 64, 4, 21, misalign=5),
    "copy-sum-wide": kernel("copy-sum", 2, 4096, 70, 1000, misalign=2),
    "copy-sum-rgb": kernel("copy-sum", 4, 3 * 700 + 2, 30, 700, misalign=33),
    "row-sums-rgb": kernel("row-sums", 3, 3 * 640, 9, 640, misalign=7),
    "row-sums-four-bytes": kernel("row-sums", 1, 4 * 37 + 3, 5, 37, misalign=1),
}

# --- fuzz_load_bitmap ---------------------------------------------------------

def png(width, height, color_type, bit_depth, rows, chunks=(), interlace=0):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + b"".join(chunk(kind, body) for kind, body in chunks)
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tiff(width, height, samples, photometric, pixels, big_endian=False, rows_per_strip=None):
    """Baseline uncompressed TIFF, one strip per rows_per_strip rows."""
    e = ">" if big_endian else "<"
    rows_per_strip = rows_per_strip or height
    row_bytes = width * samples
    strips = [pixels[r * row_bytes:(r + rows_per_strip) * row_bytes]
              for r in range(0, height, rows_per_strip)]
    entries = []
    data = b""
    offset = 8
    bits_offset = offset
    data += struct.pack(e + "H" * samples, *([8] * samples))
    strip_offsets = []
    for strip in strips:
        strip_offsets.append(8 + len(data))
        data += strip
    if len(data) % 2:
        data += b"\0"
    ifd_offset = 8 + len(data)

    def entry(tag, kind, values):
        entries.append((tag, kind, values))

    entry(256, 3, [width])
    entry(257, 3, [height])
    entry(258, 3, [8] * samples)
    entry(259, 3, [1])
    entry(262, 3, [photometric])
    entry(273, 4, strip_offsets)
    entry(277, 3, [samples])
    entry(278, 3, [rows_per_strip])
    entry(279, 4, [len(strip) for strip in strips])
    entry(284, 3, [1])
    extra = b""
    body = struct.pack(e + "H", len(entries))
    after = ifd_offset + 2 + 12 * len(entries) + 4
    for tag, kind, values in entries:
        size = {3: 2, 4: 4}[kind]
        packed = struct.pack(e + ("H" if kind == 3 else "I") * len(values), *values)
        if tag == 258 and samples > 1:
            field = struct.pack(e + "I", bits_offset)
        elif len(packed) <= 4:
            field = packed.ljust(4, b"\0")
        else:
            field = struct.pack(e + "I", after + len(extra))
            extra += packed
        body += struct.pack(e + "HHI", tag, kind, len(values)) + field
    body += struct.pack(e + "I", 0)
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, ifd_offset)
    return head + data + body + extra


def exif_block(orientation=6):
    """A big-endian EXIF block: IFD0 with Make and the orientation, an EXIF
    IFD with the capture date, a GPS IFD with a latitude."""
    def ifd(entries, at, next_ifd=0):
        out = struct.pack(">H", len(entries))
        data = b""
        after = at + 2 + 12 * len(entries) + 4
        for tag, kind, count, value in entries:
            if len(value) <= 4:
                out += struct.pack(">HHI", tag, kind, count) + value.ljust(4, b"\0")
            else:
                out += struct.pack(">HHII", tag, kind, count, after + len(data))
                data += value + (b"\0" if len(value) % 2 else b"")
        return out + struct.pack(">I", next_ifd) + data
    make = b"Seed\0"
    date = b"2024:05:01 10:20:30\0"
    latitude = struct.pack(">IIIIII", 48, 1, 51, 1, 2376, 100)
    ifd0_size = 2 + 12 * 4 + 4 + len(make) + 1
    exif_at = 8 + ifd0_size
    exif_size = 2 + 12 + 4 + len(date)
    gps_at = exif_at + exif_size
    ifd0 = ifd([(271, 2, len(make), make), (274, 3, 1, struct.pack(">H", orientation)),
                (34665, 4, 1, struct.pack(">I", exif_at)),
                (34853, 4, 1, struct.pack(">I", gps_at))], 8)
    exif = ifd([(36867, 2, len(date), date)], exif_at)
    gps = ifd([(1, 2, 2, b"N\0"), (2, 5, 3, latitude)], gps_at)
    return b"MM\0*" + struct.pack(">I", 8) + ifd0 + exif + gps


XMP = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf='
       b'"http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:dc='
       b'"http://purl.org/dc/elements/1.1/" dc:format="image/png"/></rdf:RDF></x:xmpmeta>')
# The start of an ICC profile: its size, type and signature; the rest zero.
ICC = struct.pack(">I", 132) + b"none" + bytes(28) + b"acsp" + bytes(132 - 40)
IPTC = b"8BIM\x04\x04\0\0" + struct.pack(">I", 9) + b"\x1c\x02\x19\0\x04seed\0"


def jpeg_with_metadata(jpeg):
    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body
    icc = b"ICC_PROFILE\0\x01\x01" + ICC
    return (jpeg[:2] + segment(0xE1, b"Exif\0\0" + exif_block())
            + segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + XMP) + segment(0xE2, icc)
            + segment(0xED, b"Photoshop 3.0\0" + IPTC) + segment(0xFE, b"seed") + jpeg[2:])


def png_with_metadata():
    raw = bytes(range(0, 240, 20))
    hexed = IPTC.hex().encode()
    return png(2, 2, 6, 8, [raw[0:8], raw[4:12]],
               [(b"iCCP", b"seed\0\0" + zlib.compress(ICC)),
                (b"pHYs", struct.pack(">IIB", 11811, 11811, 1)),
                (b"eXIf", exif_block(8)),
                (b"iTXt", b"XML:com.adobe.xmp\0\0\0\0\0" + XMP),
                (b"zTXt", b"Raw profile type iptc\0\0" + zlib.compress(
                    b"\nIPTC profile\n" + str(len(IPTC)).encode() + b"\n" + hexed + b"\n")),
                (b"bKGD", struct.pack(">HHH", 255, 0, 0))])


def load_bitmap_seeds():
    rgb = bytes(range(0, 240, 20))  # 2 x 2 pixels
    seeds = {
        "png-rgb8": png(2, 2, 2, 8, [rgb[0:6], rgb[6:12]]),
        "png-gray8": png(3, 2, 0, 8, [b"\x00\x80\xff", b"\x10\x20\x30"]),
        "png-gray1": png(9, 1, 0, 1, [b"\xa5\x80"]),
        "png-palette": png(2, 2, 3, 8, [b"\x00\x01", b"\x02\x00"],
                           [(b"PLTE", b"\xff\x00\x00\x00\xff\x00\x00\x00\xff"),
                            (b"tRNS", b"\x80")]),
        "png-gray-alpha": png(2, 1, 4, 8, [b"\x40\xff\x80\x00"]),
        "png-rgba8": png(2, 2, 6, 8, [rgb[0:6] + b"\x10\x20", rgb[6:12] + b"\x30\x40"]),
        "png-rgb16": png(1, 1, 2, 16, [b"\x12\x34\x56\x78\x9a\xbc"]),
        "png-interlaced": png(1, 1, 2, 8, [b"\x01\x02\x03"], interlace=1),
        "png-gamma-text": png(1, 1, 2, 8, [b"\x09\x08\x07"],
                              [(b"gAMA", struct.pack(">I", 45455)),
                               (b"tEXt", b"Comment\0seed")]),
        "tiff-rgb": tiff(2, 2, 3, 2, rgb),
        "tiff-rgb-strips": tiff(3, 3, 3, 2, bytes(range(27)), rows_per_strip=1),
        "tiff-gray-big-endian": tiff(3, 2, 1, 1, b"\x00\x40\x80\xc0\xff\x10",
                                     big_endian=True),
        "not-an-image": b"GIF89a\x01\x00\x01\x00",
    }
    root = HERE.parent
    seeds["jpeg-gradient"] = (root / "tests" / "host" / "data" / "gradient.jpg").read_bytes()
    seeds["jpeg-metadata"] = jpeg_with_metadata(seeds["jpeg-gradient"])
    seeds["png-metadata"] = png_with_metadata()
    seeds["tiff-truncated-jpeg"] = (root / "tests" / "host" / "data" /
                                    "truncated_jpeg.tif").read_bytes()
    folder = HERE / "corpus" / "fuzz_load_bitmap"
    if shutil.which("convert"):
        seeds.update(magick_tiffs())
    else:
        for old in sorted(folder.glob("tiff-layout-*")) if folder.exists() else []:
            seeds[old.name] = old.read_bytes()
    # Inputs the fuzzer found, kept as they are.
    for old in folder.glob("finding-*") if folder.exists() else []:
        seeds[old.name] = old.read_bytes()
    if len(sys.argv) > 1:
        seeds.update(host_jpegs(sys.argv[1]))
        seeds.update(host_photos(sys.argv[1]))
    else:
        # Keep the host-made seeds already in the corpus.
        for pattern in ("*-host-*", "photo-*"):
            for old in sorted(folder.glob(pattern)) if folder.exists() else []:
                seeds[old.name] = old.read_bytes()
    return seeds


def magick_tiffs():
    """TIFF layouts that libtiff's RGBA reader converts, and the compressions
    whose expansion the host bounds, written by ImageMagick: small images in
    one strip and in several, and a 16-bit CMYK strip large enough to be
    read a row at a time."""
    layouts = {
        "palette": ["-colors", "7", "-type", "Palette", "-compress", "zip"],
        "palette4-lzw": ["-colors", "5", "-type", "Palette", "-depth", "4", "-compress", "lzw"],
        "planes": ["-interlace", "plane", "-compress", "zip"],
        "planes-alpha": ["-alpha", "set", "-channel", "A", "-evaluate", "set", "60%",
                         "+channel", "-interlace", "plane", "-compress", "none"],
        "cmyk": ["-colorspace", "CMYK", "-compress", "rle"],
        "ycbcr-jpeg": ["-colorspace", "YCbCr", "-compress", "jpeg"],
        "rgb-jpeg": ["-compress", "jpeg"],
        "fax": ["-monochrome", "-compress", "group4"],
        "zstd": ["-compress", "zstd"],
        "lzma": ["-compress", "lzma"],
        "webp": ["-depth", "8", "-compress", "webp", "-quality", "60"],
        "webp-lossless": ["-depth", "8", "-compress", "webp", "-define",
                          "webp:lossless=true"],
    }
    seeds = {}
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder)
        base = ["-size", "12x9", "gradient:red-blue"]
        for name, options in layouts.items():
            for strips in ("4", "9"):
                out = path / f"{name}-{strips}.tif"
                subprocess.run(["convert", *base, *options, "-define",
                                f"tiff:rows-per-strip={strips}", str(out)], check=True)
                seeds[f"tiff-layout-{name}-rows{strips}"] = out.read_bytes()
        out = path / "cmyk16.tif"
        subprocess.run(["convert", "-size", "520x256", "gradient:red-blue", "-colorspace", "CMYK",
                        "-depth", "16", "-compress", "zip", "-define",
                        "tiff:rows-per-strip=256", str(out)], check=True)
        seeds["tiff-layout-cmyk16-one-strip"] = out.read_bytes()
    return seeds


def host_jpegs(host):
    script = """
local bitmap = NewBitmap(5, 3, 3)
for y = 0, 2 do for x = 0, 4 do bitmap:SetPixel(x, y, 40 * x, 80 * y, 200) end end
SaveBitmap(bitmap, arg[1] .. "/q90.jpg", 90)
SaveBitmap(bitmap, arg[1] .. "/q5.jpg", 5)
local gray = NewBitmap(4, 4, 5)
gray:Fill(99)
SaveBitmap(gray, arg[1] .. "/gray.jpg")
-- A TIFF file with the metadata of the PNG seed, written by the host.
local png = LoadBitmap(arg[2])
SaveBitmap(png, arg[1] .. "/metadata.tif", {like = png})
"""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder)
        (path / "make.lua").write_text(script)
        (path / "seed.png").write_bytes(png_with_metadata())
        subprocess.run([host, str(path / "make.lua"), folder, str(path / "seed.png")],
                       check=True, stdout=subprocess.DEVNULL)
        seeds = {"jpeg-host-" + p.stem: p.read_bytes() for p in sorted(path.glob("*.jpg"))}
        seeds["tiff-host-metadata"] = (path / "metadata.tif").read_bytes()
        return seeds


def host_photos(host):
    script = """
local bitmap = NewBitmap(9, 7, 3)
for y = 0, 6 do for x = 0, 8 do bitmap:SetPixel(x, y, 28 * x, 36 * y, 200 - 20 * x) end end
local gray = NewBitmap(5, 4, 5)
gray:Fill(99)
SaveBitmap(bitmap, arg[1] .. "/lossy.webp", {quality = 50})
SaveBitmap(bitmap, arg[1] .. "/lossless.webp", {lossless = true})
SaveBitmap(gray, arg[1] .. "/gray.webp")
SaveBitmap(bitmap, arg[1] .. "/small.heic", {quality = 30})
SaveBitmap(bitmap, arg[1] .. "/small.avif", {quality = 30, effort = 0})
SaveBitmap(bitmap, arg[1] .. "/lossy.jxl", {quality = 60})
SaveBitmap(bitmap, arg[1] .. "/lossless.jxl", {lossless = true})
SaveBitmap(gray, arg[1] .. "/gray.jxl")
"""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder)
        (path / "make.lua").write_text(script)
        subprocess.run([host, str(path / "make.lua"), folder], check=True,
                       stdout=subprocess.DEVNULL)
        fixtures = pathlib.Path(host).resolve().parent / "image_fixtures"
        subprocess.run([str(fixtures), folder], check=True)
        names = ["lossy.webp", "lossless.webp", "gray.webp", "small.heic", "small.avif",
                 "lossy.jxl", "lossless.jxl", "gray.jxl", "camera.dng"]
        if shutil.which("exiftool"):
            for name in ["small.heic", "lossless.jxl", "camera.dng"]:
                tagged = "tagged-" + name
                subprocess.run(["exiftool", "-q", "-m", "-o", str(path / tagged), "-Artist=seed",
                                "-XMP-dc:Creator=seed", "-Orientation#=6", str(path / name)],
                               check=True)
                names.append(tagged)
        if shutil.which("vips"):
            # RGBA files, for the decoders' alpha planes.
            rows = [b"".join(bytes([28 * x, 36 * y, 100, 255 - 25 * x]) for x in range(9))
                    for y in range(7)]
            (path / "alpha.png").write_bytes(png(9, 7, 6, 8, rows))
            for target in ["alpha.webp[lossless]", "alpha.jxl[lossless]", "alpha.heic[Q=50]",
                           "alpha.avif[Q=50]"]:
                subprocess.run(["vips", "copy", str(path / "alpha.png"), str(path / target)],
                               check=True)
                names.append(target.split("[")[0])
        return {"photo-" + name.replace(".", "-"): (path / name).read_bytes() for name in names}


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write("fuzz_image_color", IMAGE_COLOR)
    write("fuzz_script_functions", SCRIPT)
    write("fuzz_load_bitmap", load_bitmap_seeds())
    write("fuzz_kernels", KERNELS)
