#!/usr/bin/python3
"""SelectPixels and ApplyOffsets held against a numpy model of their
definitions (README, "The host's colour helpers"): runs
color_functions.lua through the host and compares every byte it wrote.

    color_functions_test.py HOST WORK_FOLDER [WRAPPER...]
"""
import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent


def curve(offset, protect):
    """v + offset x min(1, v / B, (255 - v) / T), rounded half away from
    zero, with B = max(protect, -offset), T = max(protect, offset); a ramp of
    0 weighs 1."""
    v = np.arange(256, dtype=np.float64)
    weight = np.ones(256)
    bottom = max(protect, -offset)
    top = max(protect, offset)
    if bottom > 0:
        weight = np.minimum(weight, v / bottom)
    if top > 0:
        weight = np.minimum(weight, (255 - v) / top)
    value = v + offset * weight
    rounded = np.sign(value) * np.floor(np.abs(value) + 0.5)
    return np.clip(rounded, 0, 255).astype(np.uint8)


def apply(pixels, offsets, protect):
    """pixels: H x W x 3, bytes B, G, R; offsets red, green, blue."""
    out = np.empty_like(pixels)
    for byte, channel in ((0, 2), (1, 1), (2, 0)):
        out[..., byte] = curve(offsets[channel], protect)[pixels[..., byte]]
    return out


def select(pixels, low, high, chroma, offsets, limit):
    """The grid of about 4 x limit pixels, the rule, then every step-th."""
    height, width = pixels.shape[:2]
    wanted = 4.0 * limit
    grid = 1 if width * height <= wanted else int(math.sqrt(width * height / wanted))
    looked = pixels[grid // 2::grid, grid // 2::grid].reshape(-1, 3).astype(np.int32)
    brightest = looked.max(axis=1)
    keep = (brightest >= low) & (brightest <= high)
    if chroma >= 0:
        shifted = np.clip(looked + np.array([offsets[2], offsets[1], offsets[0]]), 0, 255)
        keep &= shifted.max(axis=1) - shifted.min(axis=1) <= chroma
    passed = looked[keep]
    step = max(1, -(-len(passed) // limit))
    return passed[::step].astype(np.uint8), len(passed), len(looked)


def main():
    host, work = sys.argv[1], Path(sys.argv[2])
    wrapper = sys.argv[3:]
    work.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, LUA_PATH=str(HERE.parent / "?.lua") + ";;")
    subprocess.run(wrapper + [host, str(HERE / "color_functions.lua"), str(work)], check=True,
                   env=env)
    pixels = np.fromfile(work / "input.raw", dtype=np.uint8).reshape(61, 97, 3)
    failures = 0
    for line in (work / "cases.txt").read_text().splitlines():
        kind, index, *values = line.split()
        if kind == "apply":
            offsets = [float(v) for v in values[:3]]
            got = np.fromfile(work / f"apply{index}.raw", dtype=np.uint8).reshape(pixels.shape)
            expected = apply(pixels, offsets, int(values[3]))
            wrong = int((got != expected).any(axis=2).sum())
            if wrong:
                print(f"apply {index} {offsets}: {wrong} pixels differ from the model")
                failures += 1
        else:
            low, high, chroma, r, g, b, limit, passed, examined = map(int, values)
            expected, model_passed, model_examined = select(pixels, low, high, chroma,
                                                            (r, g, b), limit)
            probe = work / f"select{index}.raw"
            got = np.fromfile(probe, dtype=np.uint8).reshape(-1, 3) if probe.exists() \
                else np.zeros((0, 3), np.uint8)
            if (passed, examined) != (model_passed, model_examined) or \
                    not np.array_equal(got, expected):
                print(f"select {index}: {passed}/{examined} passed, {len(got)} in the probe; "
                      f"the model: {model_passed}/{model_examined}, {len(expected)}")
                failures += 1
    if failures:
        sys.exit(1)
    print("color functions match the model")


if __name__ == "__main__":
    main()
