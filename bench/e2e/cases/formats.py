# The photo formats on the 6000 x 4000 photo: decoding a file vips wrote,
# and encoding the PNG photo with the same settings, by the host and by
# vips. Decoding jobs write nothing; their size column is the input's.
import pathlib
import subprocess

HERE = pathlib.Path(__file__).resolve().parent.parent

# name, extension, vips save options, host SaveBitmap options
FORMATS = [
    ("WebP q90", ".webp", "Q=90,effort=4", ["quality=90", "effort=4"]),
    ("WebP lossless", ".webp", "lossless,effort=4", ["lossless=true", "effort=4"]),
    ("HEIC q80", ".heic", "Q=80", ["quality=80"]),
    ("AVIF q80", ".avif", "Q=80,effort=4", ["quality=80", "effort=4"]),
    ("JPEG XL q90", ".jxl", "Q=90,effort=7", ["quality=90", "effort=7"]),
    ("JPEG XL lossless", ".jxl", "lossless,effort=7", ["lossless=true", "effort=7"]),
]


def encoded_input(ctx, name, extension, vips_options):
    """The photo in the format as vips writes it, made once beside the inputs."""
    png = pathlib.Path(ctx.inputs["photo.png"])
    path = png.with_name("photo-" + name.replace(" ", "-") + extension)
    if not path.exists():
        subprocess.run(["vips", "copy", str(png), "%s[%s]" % (path, vips_options)], check=True)
    return str(path)


def decode_case(name, extension, vips_options):
    def jobs(ctx):
        source = encoded_input(ctx, name, extension, vips_options)
        return [
            ctx.job("host", [ctx.host, str(HERE / "decode.lua"), source]),
            ctx.job("vips", ["vips", "avg", source], peer=True),
        ]

    return {"name": "decode " + name, "jobs": jobs}


def encode_case(name, extension, vips_options, host_options):
    def jobs(ctx):
        source = ctx.inputs["photo.png"]
        host_out = ctx.output_path("host-" + name.replace(" ", "-"), extension)
        vips_out = ctx.output_path("vips-" + name.replace(" ", "-"), extension)
        host = ctx.job("host", [ctx.host, str(HERE / "encode.lua"), source, host_out]
                       + host_options)
        vips = ctx.job("vips", ["vips", "copy", source, "%s[%s]" % (vips_out, vips_options)],
                       peer=True)
        host["output"] = host_out
        vips["output"] = vips_out
        return [host, vips]

    return {"name": "encode " + name, "jobs": jobs}


CASES = [decode_case(n, e, v) for n, e, v, _ in FORMATS] + [
    encode_case(n, e, v, h) for n, e, v, h in FORMATS]
