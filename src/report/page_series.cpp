// Storage and net flow over the steps: one small chart per region and one for the whole model.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/page_parts.hpp"

namespace keduza::report::page {
namespace {

constexpr double width = 290, height = 124, x0 = 54, x1 = 282, y0 = 10, y1 = 94;

struct Series {
  std::vector<float> storage;  // the STORAGE row's IN-OUT
  std::vector<float> net;      // the sum row's IN-OUT
};

// The x of each step: its total time when every step has one and they
// increase, otherwise its place in the file.
std::vector<double> positions(const std::vector<PageStep>& steps, bool& by_time) {
  std::vector<double> xs;
  by_time = true;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const auto& t = steps[k].time;
    if (!t || !std::isfinite(*t) || (k != 0 && !(*t > xs.back()))) {
      by_time = false;
      break;
    }
    xs.push_back(*t);
  }
  if (!by_time) {
    xs.clear();
    for (std::size_t k = 0; k < steps.size(); ++k) xs.push_back(static_cast<double>(k + 1));
  }
  return xs;
}

void polyline(std::string& out, std::string_view cls, const std::vector<double>& px,
              const std::vector<float>& v, double lo, double hi) {
  const auto y_of = [&](float f) { return y1 - (double{f} - lo) / (hi - lo) * (y1 - y0); };
  std::size_t k = 0;
  while (k < v.size()) {
    if (!std::isfinite(v[k])) {
      // A non-finite value: a grey tick at the top, and a break in the line.
      rect(out, "nf", px[k] - 1.5, y0 - 6, 3, 6);
      out += "/>";
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < v.size() && std::isfinite(v[end])) ++end;
    if (end - k == 1) {
      out += "<circle class=\"";
      out += cls == "sline" ? "g" : "l";
      out += "\" cx=\"";
      coord(out, px[k]);
      out += "\" cy=\"";
      coord(out, y_of(v[k]));
      out += "\" r=\"2.2\"/>";
    } else {
      out += "<polyline class=\"";
      out += cls;
      out += "\" points=\"";
      for (std::size_t j = k; j < end; ++j) {
        if (j != k) out += ' ';
        coord(out, px[j]);
        out += ',';
        coord(out, y_of(v[j]));
      }
      out += "\"/>";
    }
    k = end;
  }
}

void chart(std::string& out, std::string_view subject, std::string_view caption,
           const std::vector<PageStep>& steps, const std::vector<double>& xs, const Series& s) {
  double lo = 0.0, hi = 0.0;
  for (const auto* v : {&s.storage, &s.net}) {
    for (const float f : *v) {
      if (std::isfinite(f)) {
        lo = std::min(lo, double{f});
        hi = std::max(hi, double{f});
      }
    }
  }
  if (!(hi > lo)) hi = lo + 1.0;
  const double xmin = xs.front(), xmax = xs.back();
  std::vector<double> px;
  px.reserve(xs.size());
  for (const double x : xs) px.push_back(x0 + (x - xmin) / (xmax - xmin) * (x1 - x0));

  out += "<figure><figcaption>";
  text(out, caption);
  out += "</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  coord(out, width);
  out += "\" height=\"";
  coord(out, height);
  out += "\" viewBox=\"0 0 ";
  coord(out, width);
  out += ' ';
  coord(out, height);
  out += "\" role=\"img\" aria-label=\"storage and net flow over time\">";
  const double zero = y1 - (0.0 - lo) / (hi - lo) * (y1 - y0);
  out += "<line class=\"grid\" x1=\"";
  coord(out, x0);
  out += "\" y1=\"";
  coord(out, zero);
  out += "\" x2=\"";
  coord(out, x1);
  out += "\" y2=\"";
  coord(out, zero);
  out += "\"/><line class=\"axis\" x1=\"";
  coord(out, x0);
  out += "\" y1=\"";
  coord(out, y0);
  out += "\" x2=\"";
  coord(out, x0);
  out += "\" y2=\"";
  coord(out, y1);
  out += "\"/>";
  // Axis figures: the range of the values and of the x.
  const auto label = [&](double x, double y, std::string_view anchor, double v) {
    out += "<text x=\"";
    coord(out, x);
    out += "\" y=\"";
    coord(out, y);
    out += "\" text-anchor=\"";
    out += anchor;
    out += "\">";
    rounded(out, v);
    out += "</text>";
  };
  label(x0 - 4, y0 + 8, "end", hi);
  label(x0 - 4, y1, "end", lo);
  label(x0, y1 + 14, "start", xmin);
  label(x1, y1 + 14, "end", xmax);
  polyline(out, "sline", px, s.storage, lo, hi);
  polyline(out, "nline", px, s.net, lo, hi);
  // One hover column per step, with both numbers.
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const double a = k == 0 ? x0 : (px[k - 1] + px[k]) / 2;
    const double b = k + 1 == steps.size() ? x1 : (px[k] + px[k + 1]) / 2;
    rect(out, "h", a, y0, b - a, y1 - y0);
    out += "><title>";
    const auto line = [&](std::string_view what, float v) {
      text(out, subject);
      out += ", ";
      step_name(out, steps[k]);
      out += ": ";
      out += what;
      out += " = ";
      append_number(out, v);
    };
    line("STORAGE IN-OUT", s.storage[k]);
    out += '\n';
    line("SUM IN-OUT", s.net[k]);
    if (steps[k].time) {
      out += "\ntime ";
      append_time(out, *steps[k].time);
    }
    out += "</title></rect>";
  }
  out += "</svg></figure>\n";
}

}  // namespace

void write_series(const PageInput& page, std::string& out) {
  const auto& steps = page.steps;
  if (steps.size() < 2) return;
  out += "<section id=\"series\">\n<h2>Over time</h2>\n<p class=\"note\">";
  bool by_time = false;
  const std::vector<double> xs = positions(steps, by_time);
  out += by_time ? "Across: total simulation time. "
                 : "Across: the steps in file order (the budget file records no time). ";
  out +=
      "<span class=\"swatch\" style=\"background:var(--gain)\"></span>storage, IN-OUT of the "
      "STORAGE row (solid) <span class=\"swatch\" style=\"background:var(--loss)\"></span>net "
      "flow, IN-OUT of the sum row (dashed). Each chart has its own scale; grey ticks at the top "
      "mark values that are not finite. Hover a chart for its numbers.</p>\n<div "
      "class=\"series\">\n";

  Series model;
  for (const auto& s : steps) {
    model.storage.push_back(s.model.rows[0].net);
    model.net.push_back(s.model.net());
  }
  chart(out, "Whole model", "Whole model", steps, xs, model);

  std::size_t n = static_cast<std::size_t>(std::max(page.nreg, 0));
  for (const auto& s : steps) n = std::min(n, s.regions.size());
  std::string subject, caption;
  for (std::size_t r = 0; r < n; ++r) {
    Series series;
    for (const auto& s : steps) {
      series.storage.push_back(s.regions[r].rows[0].net);
      series.net.push_back(s.regions[r].net());
    }
    subject = "Region ";
    integer(subject, static_cast<std::int64_t>(r + 1));
    caption = subject;
    if (r < page.names.size() && !page.names[r].empty()) {
      caption += " \xE2\x80\x94 ";
      caption += page.names[r];
    }
    chart(out, subject, caption, steps, xs, series);
  }
  out += "</div>\n</section>\n";
}

}  // namespace keduza::report::page
