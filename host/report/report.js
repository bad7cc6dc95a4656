"use strict";
(function () {
  var table = document.getElementById("photos");
  if (!table) { return; }
  var body = table.tBodies[0];
  var buttons = document.querySelectorAll(".sort button");
  var orders = {
    i: function (a, b) { return num(a, "i") - num(b, "i"); },
    c: function (a, b) { return num(b, "c") - num(a, "c") || num(a, "i") - num(b, "i"); },
    t: function (a, b) { return num(b, "t") - num(a, "t") || num(a, "i") - num(b, "i"); },
    n: function (a, b) { return name(a).localeCompare(name(b)) || num(a, "i") - num(b, "i"); }
  };
  function num(row, key) { return parseFloat(row.getAttribute("data-" + key)) || 0; }
  function name(row) { return row.querySelector(".in").textContent; }
  function sortBy(key) {
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(orders[key]);
    var fragment = document.createDocumentFragment();
    rows.forEach(function (row) { fragment.appendChild(row); });
    body.appendChild(fragment);
    Array.prototype.forEach.call(buttons, function (button) {
      button.setAttribute("aria-pressed", button.getAttribute("data-sort") === key);
    });
  }
  Array.prototype.forEach.call(buttons, function (button) {
    button.addEventListener("click", function () { sortBy(button.getAttribute("data-sort")); });
  });

  // The filter: every photo, or only those with notices; the failed ones
  // stay listed above, the skipped and canceled ones are hidden.
  var filters = document.querySelectorAll(".filter button");
  function filterBy(key) {
    var only = key === "notices";
    Array.prototype.forEach.call(body.rows, function (row) {
      row.hidden = only && !row.hasAttribute("data-n");
    });
    ["skipped", "canceled"].forEach(function (id) {
      var heading = document.getElementById(id);
      if (heading) { heading.hidden = only; heading.nextElementSibling.hidden = only; }
    });
    Array.prototype.forEach.call(filters, function (button) {
      button.setAttribute("aria-pressed", button.getAttribute("data-filter") === key);
    });
  }
  Array.prototype.forEach.call(filters, function (button) {
    button.addEventListener("click", function () { filterBy(button.getAttribute("data-filter")); });
  });

  // The large view of a row: before, after, or both with a slider between
  // them; the row's own files where the browser shows them, else its
  // thumbnails. Escape closes it, the arrow keys go to the rows around.
  var view = null;
  function element(tag, className, parent) {
    var node = document.createElement(tag);
    if (className) { node.className = className; }
    if (parent) { parent.appendChild(node); }
    return node;
  }
  function buildView() {
    var box = element("div", "", document.body);
    box.id = "view";
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-modal", "true");
    box.setAttribute("aria-label", "before and after");
    var bar = element("div", "bar", box);
    var parts = { box: box, modes: {} };
    ["before", "after", "compare"].forEach(function (mode) {
      var button = element("button", "", bar);
      button.type = "button";
      button.textContent = mode;
      button.setAttribute("data-mode", mode);
      button.addEventListener("click", function () { show(mode); });
      parts.modes[mode] = button;
    });
    parts.slider = element("input", "", bar);
    parts.slider.type = "range";
    parts.slider.min = "0";
    parts.slider.max = "100";
    parts.slider.value = "50";
    parts.slider.setAttribute("aria-label", "where after starts, percent of the width");
    parts.slider.addEventListener("input", function () { show("compare"); });
    parts.name = element("span", "name", bar);
    var close = element("button", "close", bar);
    close.type = "button";
    close.textContent = "close";
    close.addEventListener("click", closeView);
    var frame = element("div", "frame", box);
    parts.before = element("img", "b", frame);
    parts.before.alt = "before";
    parts.after = element("img", "a", frame);
    parts.after.alt = "after";
    // Before sets the size, as large as the window allows; after covers it.
    parts.before.addEventListener("load", function () {
      var image = parts.before;
      var scale = Math.min((window.innerWidth - 32) / image.naturalWidth,
                           (window.innerHeight - 80) / image.naturalHeight);
      image.style.width = Math.round(image.naturalWidth * scale) + "px";
      image.style.height = Math.round(image.naturalHeight * scale) + "px";
    });
    box.addEventListener("click", function (event) { if (event.target === box) { closeView(); } });
    return parts;
  }
  function show(mode) {
    view.mode = mode;
    var compare = mode === "compare";
    view.slider.hidden = !compare;
    view.before.style.visibility = mode === "after" ? "hidden" : "visible";
    view.after.style.visibility = mode === "before" ? "hidden" : "visible";
    view.after.style.clipPath = compare ? "inset(0 0 0 " + view.slider.value + "%)" : "none";
    Object.keys(view.modes).forEach(function (key) {
      view.modes[key].setAttribute("aria-pressed", key === mode);
    });
  }
  // A side's file where the browser shows it (data-f has b or a), else its
  // preview (B or A) beside its thumbnail, else the thumbnail.
  function source(row, side, link, cell) {
    var flags = row.getAttribute("data-f") || "";
    var file = row.querySelector(link);
    if (file && flags.indexOf(side) >= 0) { return file.href; }
    var thumbnail = row.cells[cell].querySelector("img");
    if (!thumbnail) { return ""; }
    return flags.indexOf(side.toUpperCase()) >= 0 ?
      thumbnail.src.replace(/(\.[a-z]+)$/, "-view$1") : thumbnail.src;
  }
  function openView(row) {
    if (!view) { view = buildView(); show("after"); }
    var before = source(row, "b", ".in a", 1);
    var after = source(row, "a", ".out a", 2);
    view.row = row;
    view.before.src = before || after;
    view.after.src = after || before;
    view.name.textContent = row.querySelector(".in").textContent + " " +
      row.querySelector(".out").textContent;
    view.box.hidden = false;
    view.modes[view.mode].focus();
  }
  function closeView() {
    if (!view || view.box.hidden) { return; }
    view.box.hidden = true;
    view.row.focus();
  }
  function step(forward) {
    var row = view.row;
    do { row = forward ? row.nextElementSibling : row.previousElementSibling; }
    while (row && row.hidden);
    if (row) { openView(row); }
  }
  body.addEventListener("click", function (event) {
    if (event.target.closest("a")) { return; }
    var row = event.target.closest("tr");
    if (row) { openView(row); }
  });
  Array.prototype.forEach.call(body.rows, function (row) { row.tabIndex = 0; });
  document.addEventListener("keydown", function (event) {
    var open = view && !view.box.hidden;
    if (!open) {
      if (event.key === "Enter" && event.target.parentNode === body) { openView(event.target); }
      return;
    }
    if (event.key === "Escape") { closeView(); }
    else if (event.key === "ArrowRight" || event.key === "ArrowDown") { step(true); }
    else if (event.key === "ArrowLeft" || event.key === "ArrowUp") { step(false); }
    else if (event.key === " " && event.target.tagName !== "BUTTON") {
      show(view.mode === "before" ? "after" : "before");
    } else { return; }
    event.preventDefault();
  });

  // Histograms: 32 bins a channel, each height one base64url digit (0-63).
  var digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  var colors = ["#d00", "#080", "#00d"];
  var svgNs = "http://www.w3.org/2000/svg";
  function chart(code, title) {
    var svg = document.createElementNS(svgNs, "svg");
    svg.setAttribute("viewBox", "0 0 32 64");
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("role", "img");
    var label = document.createElementNS(svgNs, "title");
    label.textContent = title;
    svg.appendChild(label);
    for (var c = 0; c < 3; ++c) {
      var points = [];
      for (var i = 0; i < 32; ++i) {
        var y = 64 - digits.indexOf(code.charAt(c * 32 + i));
        points.push(i + "," + y, (i + 1) + "," + y);
      }
      var line = document.createElementNS(svgNs, "polyline");
      line.setAttribute("points", points.join(" "));
      line.setAttribute("stroke", colors[c]);
      svg.appendChild(line);
    }
    return svg;
  }
  function draw(cell) {
    if (cell.firstChild) { return; }
    var before = cell.getAttribute("data-before");
    var after = cell.getAttribute("data-after");
    if (before) { cell.appendChild(chart(before, "before")); }
    if (after) { cell.appendChild(chart(after, "after")); }
  }
  var cells = document.querySelectorAll("#photos td[data-before]");
  if ("IntersectionObserver" in window) {
    var observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (entry.isIntersecting) { draw(entry.target); observer.unobserve(entry.target); }
      });
    }, { rootMargin: "800px 0px" });
    Array.prototype.forEach.call(cells, function (cell) { observer.observe(cell); });
  } else {
    Array.prototype.forEach.call(cells, draw);
  }
}());
