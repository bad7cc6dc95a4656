#!/usr/bin/env python3
"""Times the Windows host under wine against the Linux host on the same jobs.

For each format, both hosts correct the 6000 x 4000 photo of bench-e2e with
examples/auto_color.lua (the same format in and out) and the same script on
a 1 x 1 photo, their start-up; all of it in interleaved rounds under
taskset. The table shows each side's medians and the ratio of the work,
start-up taken off: (Windows job - Windows start-up) / (Linux job - Linux
start-up), and whether both wrote the same bytes.
"""
import argparse
import filecmp
import importlib.util
import os
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def load_e2e():
    found = importlib.util.spec_from_file_location("e2e", HERE.parent / "e2e" / "e2e.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# name, extension, how vips writes the input
FORMATS = [
    ("JPEG", ".jpg", None),
    ("PNG", ".png", None),
    ("TIFF", ".tif", "compression=deflate,predictor=horizontal"),
    ("WebP", ".webp", "Q=90"),
    ("JPEG XL", ".jxl", "Q=90"),
]


def inputs_of(e2e, sample, folder):
    made = e2e.make_inputs(sample, folder)
    photos = {".jpg": made["photo.jpg"], ".png": made["photo.png"]}
    for _, extension, options in FORMATS:
        tiny = folder / ("tiny" + extension)
        if not tiny.exists():
            subprocess.run(["convert", "-size", "1x1", "xc:gray", str(tiny.with_suffix(".png"))],
                           check=True)
            if extension != ".png":
                subprocess.run(["vips", "copy", str(tiny.with_suffix(".png")), str(tiny)],
                               check=True)
        if options:
            photo = folder / ("photo" + extension)
            if not photo.exists():
                subprocess.run(["vips", "copy", made["photo.png"],
                                "%s[%s]" % (photo, options)], check=True)
            photos[extension] = str(photo)
    return photos


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", type=pathlib.Path, required=True, help="the Linux host")
    parser.add_argument("--windows", type=pathlib.Path, required=True, help="vudavarezur.exe")
    parser.add_argument("--work", type=pathlib.Path, default=pathlib.Path("build/bench-windows"))
    parser.add_argument("--runs", type=int, default=int(os.environ.get("WINDOWS_RUNS", "7")))
    parser.add_argument("--cpus", default=os.environ.get("WINDOWS_CPUS", "0-3"))
    parser.add_argument("--format", action="append", help="only formats whose name holds this")
    args = parser.parse_args()

    e2e = load_e2e()
    folder = args.work / "inputs"
    photos = inputs_of(e2e, ROOT / "examples" / "chelsea.png", folder)
    out = args.work / "out"
    out.mkdir(parents=True, exist_ok=True)
    script = str(ROOT / "examples" / "auto_color.lua")
    wine = [str(ROOT / "tools" / "wine-run"), str(args.windows)]
    # A prefix of its own whose server and services stay up for the whole
    # run, so that no job pays their start.
    os.environ["WINEPREFIX"] = str((args.work / "wineprefix").resolve())
    subprocess.run([str(ROOT / "tools" / "wine-new-prefix"), os.environ["WINEPREFIX"]],
                   check=True)

    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    print("%d runs each on cores %s, medians in ms\n" % (args.runs, args.cpus))
    print("| format | Linux job | Linux start-up | Windows job | Windows start-up |"
          " Windows / Linux work | same bytes |")
    print("|---|---|---|---|---|---|---|")
    try:
        for name, extension, _ in FORMATS:
            if args.format and not any(part in name for part in args.format):
                continue
            tiny = str(folder / ("tiny" + extension))
            jobs = []
            for side, command in (("linux", [str(args.linux)]), ("windows", wine)):
                output = str(out / (side + extension))
                jobs.append({"program": side, "argv": command + ["-q", script, photos[extension],
                                                                 output], "output": output})
                jobs.append({"program": side + " start-up", "argv": command + [
                    "-q", script, tiny, str(out / (side + "-tiny" + extension))]})
            times = e2e.time_case(jobs, args.cpus, args.runs)
            ms = {program: statistics.median(values) * 1000 for program, values in times.items()}
            work = {side: ms[side] - ms[side + " start-up"] for side in ("linux", "windows")}
            same = filecmp.cmp(jobs[0]["output"], jobs[2]["output"], shallow=False)
            print("| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %s |" % (
                name, ms["linux"], ms["linux start-up"], ms["windows"], ms["windows start-up"],
                work["windows"] / work["linux"], "yes" if same else "no"))
            sys.stdout.flush()
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
    print("\nload average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
