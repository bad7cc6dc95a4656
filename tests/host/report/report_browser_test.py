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


def write_png(path, width, height, pixel, depth=8):
    def sample_bytes(values):
        return bytes(values) if depth == 8 else struct.pack(">3H", *[v * 257 for v in values])
    rows = b"".join(b"\0" + b"".join(sample_bytes(pixel(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                                                                    depth, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def cast_photo(path, cast, seed, depth=8):
    """Gray noise around 128 with red raised and blue lowered by 2 * cast."""
    rng = random.Random(seed)
    write_png(path, 120, 80, lambda x, y: [
        min(255, max(0, v + d)) for v, d in
        zip([rng.randint(88, 168)] * 3, (2 * cast, 0, -2 * cast))], depth)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def visible_rows(page):
    return page.evaluate("""Array.prototype.filter.call(
        document.querySelectorAll('#photos > tbody > tr'),
        function (row) { return row.offsetParent !== null; }).map(
        function (row) { return row.querySelector('.in').textContent; })""")


def check_notices(page):
    """The 16-bit photo's loss in its row; the filter keeps it and the failure."""
    notices = page.evaluate("""Array.prototype.map.call(
        document.querySelectorAll('#photos .notice'), function (n) {
          return n.closest('tr').querySelector('.in').textContent + ': ' + n.textContent; })""")
    if notices != ["photos/deep16.png: 16-bit samples reduced to 8-bit"]:
        fail("notices on the page: %s" % notices)
    page.click("button[data-filter='notices']")
    if visible_rows(page) != ["photos/deep16.png"]:
        fail("rows with notices: %s" % visible_rows(page))
    if not page.evaluate("document.getElementById('failed').offsetParent !== null"):
        fail("the filter hides the failed photos")
    page.click("button[data-filter='all']")
    if len(visible_rows(page)) != 5:
        fail("rows after showing all again: %s" % visible_rows(page))


def check_large_view(page, folder):
    """A click on a row shows its input and output large; the buttons and
    the slider choose what shows; Escape closes it."""
    seen = len(page.requests())
    page.click("#photos > tbody > tr:nth-child(2) td:nth-child(2)")
    name = page.evaluate("document.querySelector('#photos > tbody > tr:nth-child(2) .in')"
                         ".textContent")
    state = page.evaluate("""new Promise(function (done) {
        var wait = function () {
          var view = document.getElementById('view');
          var images = view ? view.querySelectorAll('img') : [];
          // Sized by the page once the photo has loaded (its load event).
          if (images.length === 2 && images[0].complete && images[1].complete &&
              images[0].style.width !== '') {
            done({hidden: view.hidden, sources: [images[0].src, images[1].src],
                  sizes: [images[0].naturalWidth, images[1].naturalWidth],
                  shown: [getComputedStyle(images[0]).visibility,
                          getComputedStyle(images[1]).visibility],
                  wide: images[0].getBoundingClientRect().width});
          } else { setTimeout(wait, 50); }
        };
        wait();
      })""")
    base = os.path.basename(name)
    expected = [os.path.dirname(folder) + "/photos/" + base, folder + "/" + base]
    if state["hidden"] or state["sources"] != expected or state["sizes"] != [120, 120]:
        fail("large view of %s: %s, expected the files %s" % (name, state, expected))
    if state["shown"] != ["hidden", "visible"] or state["wide"] < 600:
        fail("the large view shows after first, large: %s" % state)
    page.click("#view button[data-mode='before']")
    shown = page.evaluate("""Array.prototype.map.call(document.querySelectorAll('#view img'),
        function (i) { return getComputedStyle(i).visibility; })""")
    if shown != ["visible", "hidden"]:
        fail("the before button shows %s" % shown)
    page.click("#view button[data-mode='compare']")
    clip = page.evaluate("""(function () {
        var slider = document.querySelector('#view input[type=range]');
        slider.value = '30';
        slider.dispatchEvent(new Event('input'));
        return getComputedStyle(document.querySelector('#view img.a')).clipPath;
      })()""")
    if clip != "inset(0px 0px 0px 30%)":
        fail("the slider clips after as %s" % clip)
    page.screenshot("large_view.png")
    loaded = page.requests()[seen:]
    if sorted(set(loaded)) != sorted("file://" + u if not u.startswith("file:") else u
                                     for u in expected):
        fail("the large view loaded %s" % loaded)
    page.key("Escape", 27)
    if not page.evaluate("document.getElementById('view').hidden"):
        fail("Escape leaves the large view open")


def main():
    host, work, script = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "photos"))
    os.chdir(work)
    casts = {"small.png": 3, "large.png": 30, "medium.png": 15, "<script>alert(1).png": 8,
             "deep16.png": 22}
    for seed, (name, cast) in enumerate(casts.items()):
        cast_photo(os.path.join("photos", name), cast, seed, 16 if name == "deep16.png" else 8)
    with open("photos/damaged.png", "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\nnot really")
    run = subprocess.run([host, "--batch", "-o", "out", "--report", "out/report.html", script,
                          "photos"], capture_output=True, text=True)
    if run.returncode != 1 or "1 failed" not in run.stderr:
        fail("batch: status %d\n%s" % (run.returncode, run.stderr))

    page = browser.Browser()
    try:
        folder = "file://" + os.path.join(os.path.abspath(work), "out")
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
        check_notices(page)
        check_large_view(page, folder)
        problems = page.problems()
        if problems:
            fail("the browser reported:\n" + "\n".join(problems))
    finally:
        page.close()
    print("report page ok")


if __name__ == "__main__":
    main()
