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
