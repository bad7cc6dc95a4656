# One photo, 6000 x 4000: load, GetAutoColor, ColorCorrection, save, in the
# same format, by the host and by each peer.


def photo_case(name, extension):
    def jobs(ctx):
        source = ctx.inputs["photo" + extension]
        out = ctx.output_path
        return [
            ctx.job("host", [ctx.host, ctx.script, source, out("host", extension)]),
            ctx.job("vips", [ctx.peer("vips.sh"), source, out("vips", extension)], peer=True),
            ctx.job("ImageMagick", [ctx.peer("magick.sh"), source, out("magick", extension)],
                    peer=True),
            ctx.job("OpenCV", [ctx.python, ctx.peer("opencv.py"), source,
                               out("opencv", extension)], peer=True),
        ]

    return {"name": name, "jobs": jobs}


CASES = [photo_case("PNG -> PNG", ".png"), photo_case("JPEG -> JPEG", ".jpg")]
