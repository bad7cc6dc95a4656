#!/usr/bin/python3
"""The cast benchmark of make bench-quality.

Real photos from Debian packages (fetched with their copyright files into
the work folder, never committed) are scaled to a longest side of 640,
taken as shot and under ten known casts, and corrected by the host's
scripts and by the peers Debian packages. Every result is held against the
photo as shot: mean CIEDE2000 (scikit-image's), the share of pixels the
correction itself clipped, and the colour error of the blacks. Prints the
table and writes it, with pictures of the cases, to the work folder.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import cv2
import numpy as np
from skimage.color import deltaE_ciede2000, rgb2lab

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent

# The photos: (package, path in it, name, group). Balanced photos were shot
# under light the camera was set for; dominated ones are mostly one colour
# or mostly dark, where a gray world is wrong by nature.
SKIMAGE = "usr/lib/python3/dist-packages/skimage/data"
WALLPAPERS = "usr/share/wallpapers"
PHOTOS = [
    ("python3-skimage", f"{SKIMAGE}/astronaut.png", "astronaut", "balanced"),
    ("python3-skimage", f"{SKIMAGE}/chelsea.png", "cat", "balanced"),
    ("python3-skimage", f"{SKIMAGE}/coffee.png", "coffee", "balanced"),
    ("python3-skimage", f"{SKIMAGE}/motorcycle_left.png", "motorcycle", "balanced"),
    ("python3-skimage", f"{SKIMAGE}/ihc.png", "stained-tissue", "balanced"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/ColdRipple/contents/images/2560x1600.jpg",
     "pier", "balanced"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/Grey/contents/images/2560x1600.jpg",
     "roof", "balanced"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/EveningGlow/contents/images/2560x1600.jpg",
     "boats", "balanced"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/BytheWater/contents/images/2560x1600.jpg",
     "jetty", "balanced"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/ColorfulCups/contents/images/2560x1600.jpg",
     "cups", "balanced"),
    ("python3-skimage", f"{SKIMAGE}/retina.jpg", "retina", "dominated"),
    ("python3-skimage", f"{SKIMAGE}/hubble_deep_field.jpg", "deep-field", "dominated"),
    ("python3-skimage", f"{SKIMAGE}/rocket.jpg", "rocket-at-dusk", "dominated"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/FallenLeaf/contents/images/2560x1600.jpg",
     "fallen-leaf", "dominated"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/DarkestHour/contents/images/2560x1600.jpg",
     "blue-fog", "dominated"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/Kite/contents/images/1920x1080.jpg",
     "kite-in-sky", "dominated"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/OneStandsOut/contents/images/2560x1600.jpg",
     "moss", "dominated"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/Path/contents/images/2560x1600.jpg",
     "forest-path", "dominated"),
    ("plasma-workspace-wallpapers", f"{WALLPAPERS}/summer_1am/contents/images/2560x1600.jpg",
     "lake-at-night", "dominated"),
]

# The casts: gains in linear light (normalised to keep white's luminance),
# or offsets in sRGB levels, red, green, blue.
CASTS = [
    ("tungsten", "gain", (1.0, 0.80, 0.60)),
    ("tungsten-mild", "gain", (1.0, 0.894, 0.775)),
    ("shade", "gain", (0.86, 1.0, 1.18)),
    ("shade-mild", "gain", (0.927, 1.0, 1.086)),
    ("green-tint", "gain", (0.88, 1.0, 0.88)),
    ("green-tint-mild", "gain", (0.938, 1.0, 0.938)),
    ("warm-offset", "offset", (24, 6, -24)),
    ("warm-offset-mild", "offset", (12, 3, -12)),
    ("green-offset", "offset", (-10, 20, -10)),
    ("green-offset-mild", "offset", (-5, 10, -5)),
]


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def fetch_photos(work):
    """The packages' files and copyright texts, once."""
    packages = work / "packages"
    photos = work / "photos"
    licences = work / "licences"
    done = photos / ".done"
    if done.exists():
        return photos
    for folder in (packages, photos, licences):
        folder.mkdir(parents=True, exist_ok=True)
    for package in sorted({p[0] for p in PHOTOS}):
        if not list(packages.glob(f"{package}_*.deb")):
            run(["apt-get", "download", package], cwd=packages)
        deb = next(packages.glob(f"{package}_*.deb"))
        tree = packages / package
        if not tree.exists():
            run(["dpkg-deb", "-x", str(deb), str(tree)])
        shutil.copy(tree / "usr/share/doc" / package / "copyright", licences / f"{package}.copyright")
    readme = packages / "python3-skimage" / SKIMAGE / "README.txt"
    if readme.exists():
        shutil.copy(readme, licences / "skimage-data-README.txt")
    for package, path, name, _ in PHOTOS:
        image = cv2.imread(str(packages / package / path), cv2.IMREAD_COLOR)
        if image is None:
            sys.exit(f"bench-quality: cannot read {path} of {package}")
        scale = 640 / max(image.shape[:2])
        image = cv2.resize(image, (round(image.shape[1] * scale), round(image.shape[0] * scale)),
                           interpolation=cv2.INTER_AREA)
        cv2.imwrite(str(photos / f"{name}.png"), image)
    done.touch()
    return photos


def srgb_to_linear(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * np.power(v, 1 / 2.4) - 0.055)


def apply_cast(rgb, kind, values):
    """rgb: uint8 H x W x 3, red first."""
    if kind == "offset":
        return np.clip(rgb.astype(np.int32) + np.array(values), 0, 255).astype(np.uint8)
    gains = np.array(values)
    gains = gains / (0.2126 * gains[0] + 0.7152 * gains[1] + 0.0722 * gains[2])
    linear = srgb_to_linear(rgb / 255.0) * gains
    out = linear_to_srgb(np.clip(linear, 0, 1)) * 255
    return np.clip(np.round(out), 0, 255).astype(np.uint8)


def read_rgb(path):
    image = cv2.imread(str(path), cv2.IMREAD_COLOR)
    if image is None:
        raise RuntimeError(f"cannot read {path}")
    return cv2.cvtColor(image, cv2.COLOR_BGR2RGB)


def write_rgb(path, rgb):
    cv2.imwrite(str(path), cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR))


# The methods: each corrects every PNG of a folder into another.
def host_script(script):
    def correct(host, inputs, outputs):
        run([str(host), "--batch", "-q", "-o", str(outputs), str(ROOT / "examples" / script),
             str(inputs)])
    return correct


def per_file(function):
    def correct(host, inputs, outputs):
        paths = sorted(inputs.glob("*.png"))
        with ThreadPoolExecutor(os.cpu_count()) as pool:
            list(pool.map(lambda path: function(path, outputs / path.name), paths))
    return correct


def copy_file(path, out):
    shutil.copy(path, out)


def opencv_wb(name):
    def correct(path, out):
        maker = {"grayworld": cv2.xphoto.createGrayworldWB,
                 "simple": cv2.xphoto.createSimpleWB,
                 "learning": cv2.xphoto.createLearningBasedWB}[name]
        image = cv2.imread(str(path), cv2.IMREAD_COLOR)
        cv2.imwrite(str(out), maker().balanceWhite(image))
    return correct


def imagemagick(*options):
    def correct(path, out):
        run(["/usr/bin/convert", str(path), *options, str(out)])
    return correct


def vips_gray_world(path, out):
    """Each channel scaled to the mean of the three means, all in vips."""
    with tempfile.TemporaryDirectory() as folder:
        stats = Path(folder) / "stats.csv"
        run(["vips", "stats", str(path), str(stats)])
        rows = [line.split() for line in stats.read_text().splitlines()]
    means = np.array([float(row[4]) for row in rows[1:4]])
    gains = means.mean() / np.maximum(means, 1e-6)
    run(["vips", "linear", str(path), str(out), " ".join(f"{g:.6f}" for g in gains), "0 0 0",
         "--uchar"])


def rawtherapee_auto(profile):
    """Its automatic white balance ("autold"), one folder in one run."""
    def correct(host, inputs, outputs):
        run(["rawtherapee-cli", "-a", "-o", str(outputs), "-n", "-p", str(profile), "-Y", "-c",
             str(inputs)])
    return correct


def methods(work):
    found = [
        ("no correction", per_file(copy_file)),
        ("auto_color.lua", host_script("auto_color.lua")),
        ("auto_balance.lua", host_script("auto_balance.lua")),
    ]
    if hasattr(cv2, "xphoto"):
        found += [("OpenCV GrayworldWB", per_file(opencv_wb("grayworld"))),
                  ("OpenCV SimpleWB", per_file(opencv_wb("simple"))),
                  ("OpenCV LearningBasedWB", per_file(opencv_wb("learning")))]
    found += [("ImageMagick -auto-level", per_file(imagemagick("-auto-level"))),
              ("ImageMagick -auto-gamma", per_file(imagemagick("-auto-gamma"))),
              ("ImageMagick -channel RGB -auto-level",
               per_file(imagemagick("-channel", "RGB", "-separate", "-auto-level",
                                    "-combine"))),
              ("ImageMagick -channel RGB -auto-gamma",
               per_file(imagemagick("-channel", "RGB", "-separate", "-auto-gamma",
                                    "-combine"))),
              ("vips gray world", per_file(vips_gray_world))]
    if shutil.which("rawtherapee-cli"):
        profile = work / "auto-wb.pp3"
        profile.write_text("[Version]\nAppVersion=5.9\nVersion=346\n\n"
                           "[White Balance]\nEnabled=true\nSetting=autold\n")
        found.append(("RawTherapee auto WB", rawtherapee_auto(profile)))
    return found


def measure(reference, corrected, given):
    """Mean CIEDE2000, the share of pixels newly clipped, and the blacks'
    colour error (levels): the largest channel difference, averaged over
    the pixels whose brightest channel is at most 40 in the photo as shot."""
    de = float(deltaE_ciede2000(rgb2lab(reference), rgb2lab(corrected)).mean())
    ends = (corrected == 0) | (corrected == 255)
    was = (given == 0) | (given == 255)
    clipped = float((ends & ~was).any(axis=2).mean())
    dark = reference.max(axis=2) <= 40
    error = np.abs(corrected.astype(np.int32) - reference.astype(np.int32)).max(axis=2)
    black = float(error[dark].mean()) if dark.any() else None
    return de, clipped, black


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True, type=Path)
    parser.add_argument("--work", type=Path, default=ROOT / "build" / "bench-quality")
    parser.add_argument("--only", help="a comma-separated list of methods to run")
    parser.add_argument("--sheet", type=Path,
                        help="also write a JPEG sheet of the sample photos' cases here")
    args = parser.parse_args()
    work = args.work.resolve()
    photos = fetch_photos(work)

    cases = work / "cases"
    shutil.rmtree(cases, ignore_errors=True)
    cases.mkdir(parents=True)
    names = [p[2] for p in PHOTOS]
    group = {p[2]: p[3] for p in PHOTOS}
    for name in names:
        rgb = read_rgb(photos / f"{name}.png")
        write_rgb(cases / f"{name}+as-shot.png", rgb)
        for cast, kind, values in CASTS:
            write_rgb(cases / f"{name}+{cast}.png", apply_cast(rgb, kind, values))

    # Methods not asked for keep their figures of an earlier run.
    saved = work / "results.json"
    results = json.loads(saved.read_text()) if args.only and saved.exists() else {}
    known = methods(work)
    for title, correct in known:
        if args.only and title not in args.only.split(","):
            continue
        outputs = work / "out" / title.replace(" ", "_").replace("/", "_")
        shutil.rmtree(outputs, ignore_errors=True)
        outputs.mkdir(parents=True)
        correct(args.host, cases, outputs)
        rows = []
        for path in sorted(cases.glob("*.png")):
            name, condition = path.stem.split("+")
            de, clipped, black = measure(read_rgb(photos / f"{name}.png"),
                                         read_rgb(outputs / path.name), read_rgb(path))
            rows.append({"photo": name, "group": group[name], "condition": condition,
                         "de": de, "clipped": clipped, "black": black})
        results[title] = rows
        print(f"bench-quality: {title} done", file=sys.stderr)

    def mean(rows, key, keep):
        values = [r[key] for r in rows if keep(r) and r[key] is not None]
        return statistics.fmean(values) if values else float("nan")

    header = ("method", "balanced as shot", "balanced casts", "dominated as shot",
              "dominated casts", "clipped %", "black error")
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    order = [title for title, _ in known]
    for title, rows in sorted(results.items(), key=lambda item: order.index(item[0])):
        shot = lambda g: lambda r: r["group"] == g and r["condition"] == "as-shot"
        cast = lambda g: lambda r: r["group"] == g and r["condition"] != "as-shot"
        figures = [mean(rows, "de", shot("balanced")), mean(rows, "de", cast("balanced")),
                   mean(rows, "de", shot("dominated")), mean(rows, "de", cast("dominated")),
                   100 * mean(rows, "clipped", lambda r: True),
                   mean(rows, "black", shot("balanced"))]
        lines.append(f"| {title} | " + " | ".join(f"{f:.2f}" for f in figures) + " |")
    table = "\n".join(lines)
    print(table)
    (work / "table.md").write_text(table + "\n")
    saved.write_text(json.dumps(results, indent=1))
    by_cast = cast_table(results, [c[0] for c in CASTS])
    print(by_cast)
    (work / "casts.md").write_text(by_cast + "\n")
    if args.sheet:
        write_sheet(work, args.sheet, [t for t in SHEET_METHODS if t in results])


def cast_table(results, casts):
    """Mean CIEDE2000 on the balanced photos, one column per cast."""
    lines = ["| method | " + " | ".join(casts) + " |", "|" + "---|" * (len(casts) + 1)]
    for title in ("no correction", "auto_color.lua", "auto_balance.lua"):
        rows = results.get(title, [])
        figures = [statistics.fmean(r["de"] for r in rows
                                    if r["group"] == "balanced" and r["condition"] == cast)
                   for cast in casts] if rows else []
        lines.append(f"| {title} | " + " | ".join(f"{f:.2f}" for f in figures) + " |")
    return "\n".join(lines)


# The picture sheet: the photos the project ships as samples (the same
# files as scikit-image's), a row per case, a column per method.
SHEET_CASES = ["coffee+as-shot", "coffee+tungsten", "cat+as-shot", "cat+green-offset",
               "cat+shade"]
SHEET_METHODS = ["no correction", "auto_color.lua", "auto_balance.lua",
                 "ImageMagick -channel RGB -auto-level", "vips gray world"]


def write_sheet(work, path, titles):
    cell_width = 200
    rows = []
    for case in SHEET_CASES:
        cells = []
        for title in titles:
            folder = work / "out" / title.replace(" ", "_").replace("/", "_")
            image = cv2.imread(str(folder / f"{case}.png"), cv2.IMREAD_COLOR)
            scale = cell_width / image.shape[1]
            image = cv2.resize(image, (cell_width, round(image.shape[0] * scale)),
                               interpolation=cv2.INTER_AREA)
            cells.append(cv2.copyMakeBorder(image, 0, 0, 0, 4, cv2.BORDER_CONSTANT,
                                            value=(255, 255, 255)))
        height = max(c.shape[0] for c in cells)
        cells = [cv2.copyMakeBorder(c, 0, height - c.shape[0], 0, 0, cv2.BORDER_CONSTANT,
                                    value=(255, 255, 255)) for c in cells]
        label = np.full((22, sum(c.shape[1] for c in cells), 3), 255, np.uint8)
        cv2.putText(label, case.replace("+", ", "), (4, 16), cv2.FONT_HERSHEY_SIMPLEX, 0.5,
                    (0, 0, 0), 1, cv2.LINE_AA)
        rows += [label, cv2.hconcat(cells)]
    header = np.full((22, rows[1].shape[1], 3), 255, np.uint8)
    for i, title in enumerate(titles):
        cv2.putText(header, title.replace("ImageMagick ", "IM "), (4 + i * (cell_width + 4), 16),
                    cv2.FONT_HERSHEY_SIMPLEX, 0.42, (0, 0, 0), 1, cv2.LINE_AA)
    cv2.imwrite(str(path), cv2.vconcat([header] + rows), [cv2.IMWRITE_JPEG_QUALITY, 80])


if __name__ == "__main__":
    main()
