"""The batch report page in a real browser: a batch over photos with known
colour casts (one of them named like a script element, one damaged) writes
the page, which headless Chromium opens from disk. Checks: no script or
console error and no failed load, only files of the page's folder loaded,
one row per written photo with both thumbnails decoded, the failure listed
with its reason, the odd name shown as text and run as nothing, and a real
click on the correction sort putting the largest cast first. Leaves a
screenshot, report.png, in WORKDIR.
    report_browser_test.py HOST WORKDIR SCRIPT"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402


def write_png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                                                                    8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def cast_photo(path, cast, seed):
    """Gray noise around 128 with red raised and blue lowered by 2 * cast."""
    rng = random.Random(seed)
    write_png(path, 120, 80, lambda x, y: [
        min(255, max(0, v + d)) for v, d in
        zip([rng.randint(88, 168)] * 3, (2 * cast, 0, -2 * cast))])


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    host, work, script = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "photos"))
    os.chdir(work)
    casts = {"small.png": 3, "large.png": 30, "medium.png": 15, "<script>alert(1).png": 8}
    for seed, (name, cast) in enumerate(casts.items()):
        cast_photo(os.path.join("photos", name), cast, seed)
    with open("photos/damaged.png", "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\nnot really")
    run = subprocess.run([host, "--batch", "-o", "out", "--report", "out/report.html", script,
                          "photos"], capture_output=True, text=True)
    if run.returncode != 1 or "1 failed" not in run.stderr:
        fail("batch: status %d\n%s" % (run.returncode, run.stderr))

    page = browser.Browser()
    try:
        folder = "file://" + os.path.abspath("out")
        page.open(folder + "/report.html")
        # Lazy thumbnails below the window load as it scrolls; this one is tall.
        loaded = page.evaluate("""new Promise(function (done) {
            var wait = function () {
              var images = Array.prototype.slice.call(document.images);
              if (images.every(function (i) { return i.complete; })) { done(images.length); }
              else { setTimeout(wait, 50); }
            };
            wait();
          })""")
        rows = page.evaluate("""Array.prototype.map.call(
            document.querySelectorAll('#photos > tbody > tr'), function (row) {
              return {name: row.querySelector('.in').textContent,
                      images: Array.prototype.map.call(row.querySelectorAll('img'),
                        function (i) { return i.naturalWidth + 'x' + i.naturalHeight; })};
            })""")
        names = [r["name"] for r in rows]
        expected = ["photos/" + n for n in sorted(casts)]
        if names != expected:
            fail("rows %s, expected %s" % (names, expected))
        for row in rows:
            if row["images"] != ["120x80", "120x80"]:
                fail("thumbnails of %s: %s" % (row["name"], row["images"]))
        if loaded != 2 * len(casts):
            fail("%d images on the page" % loaded)
        if page.evaluate("document.scripts.length") != 1:
            fail("the page runs more than its own script")
        failures = page.evaluate("""Array.prototype.map.call(
            document.querySelectorAll('#failed + table tbody tr'),
            function (row) { return row.textContent; })""")
        if len(failures) != 1 or "photos/damaged.png" not in failures[0] or \
                "LoadBitmap" not in failures[0]:
            fail("failures listed: %s" % failures)

        page.click("button[data-sort='c']")
        by_cast = page.evaluate("""Array.prototype.map.call(
            document.querySelectorAll('#photos > tbody > tr .in'),
            function (e) { return e.textContent; })""")
        largest_first = ["photos/" + n for n in sorted(casts, key=lambda n: -casts[n])]
        if by_cast != largest_first:
            fail("sorted by correction: %s, expected %s" % (by_cast, largest_first))
        page.screenshot("report.png")

        outside = [u for u in page.requests() if not u.startswith(folder + "/")]
        if outside:
            fail("loaded from outside the page's folder: %s" % outside)
        problems = page.problems()
        if problems:
            fail("the browser reported:\n" + "\n".join(problems))
    finally:
        page.close()
    print("report page ok")


if __name__ == "__main__":
    main()
