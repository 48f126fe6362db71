// Over time: IN and OUT by term, stacked on either side of a zero line, and
// the discrepancy on its own scale; for each region and for the whole model.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "report/page_parts.hpp"

namespace keduza::report::page {

// Literals appended as views: their length known when compiled, not counted at run time.
using namespace std::string_view_literals;

// The step is the smallest of 1, 2 or 5 times the power of ten below span / count that needs at
// most `count` intervals, else ten times that power. For -4..5 and count 5, raw is 1.8 and mag 1:
// a step of 1 needs 9 intervals, a step of 2 needs 4.5, so the ticks run -4, -2, 0, 2, 4, 6. Ends
// that are not finite or are reversed give 0..1.
std::vector<double> round_ticks(double lo, double hi, int count, double least) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo) return {0.0, 1.0};
  if (lo == hi) {
    if (lo == 0.0) return {0.0, 1.0};
    // One value alone gets half its size on either side: 10 becomes 5..15.
    const double pad = std::fabs(lo) * 0.5;
    lo -= pad;
    hi += pad;
  }
  const double span = hi - lo;
  // Two finite ends can lie further apart than a double holds; the ends themselves are then the
  // ticks.
  if (!std::isfinite(span)) return {lo, hi};
  const double raw = span / std::max(count, 1);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * mag;
  for (const double m : {1.0, 2.0, 5.0}) {
    if (span / (m * mag) <= count) {
      step = m * mag;
      break;
    }
  }
  // Steps 1..3 with count 6 would get a step of 0.5; a `least` of 1 raises it, so no tick falls
  // between two steps.
  step = std::max(step, least);
  const double first = std::floor(lo / step), last = std::ceil(hi / step);
  std::vector<double> ticks;
  // Each tick is a multiple k * step and not a running sum, so zero comes out as exactly 0.0,
  // which axes() tests for. The cap of 64 also ends the loop where k is so large that adding 1 no
  // longer changes it.
  for (double k = first; k <= last && ticks.size() < 64; k += 1.0) ticks.push_back(k * step);
  // Frame::py divides by the distance between the first and last tick, so there must be two, even
  // when rounding puts both ends on one multiple.
  if (ticks.size() < 2) ticks.push_back((last + 1.0) * step);
  return ticks;
}

// Tries the times first and falls back to step numbers 1, 2, 3 ... for the whole axis as soon as
// one step fails. `why` is both the fallback's title and the flag: empty means the times are
// usable. The titles are literals, so the view kept in the result stays valid.
Across across(const std::vector<PageStep>& steps) {
  Across a;
  std::string_view why = "";
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const auto& t = steps[k].when.time;
    if (!t || !std::isfinite(*t)) {
      why = "step number (the budget file records no times)";
      break;
    }
    // Equal times fail too: two steps at one x could not be told apart. The k != 0 test keeps
    // back() off an empty vector.
    if (k != 0 && !(*t > a.x.back())) {
      why = "step number (the times do not increase from step to step)";
      break;
    }
    a.x.push_back(*t);
  }
  if (why.empty() && !a.x.empty() && !std::isfinite(a.x.back() - a.x.front())) {
    why = "step number (the times span more than can be drawn)";
  }
  if (why.empty()) {
    a.by_time = true;
    a.title = "total simulation time (T)";
    return a;
  }
  // A loop that broke off has left the times of the earlier steps here; they must go before the
  // step numbers are added.
  a.x.clear();
  for (std::size_t k = 0; k < steps.size(); ++k) a.x.push_back(static_cast<double>(k + 1));
  a.title = why;
  return a;
}

namespace {

// A point of a chart: one step, or the least or greatest values of a span of steps.
struct Point {
  double x = 0.0;
  // Indices of the steps covered, both ends included; equal for a single step.
  std::size_t first = 0, last = 0;
  // For a span, whether value_at takes the greatest value (true) or the least (false).
  bool high = false;
};

// Up to most_points steps give one point each. Beyond that each span gives two, its least at the x
// of its first step and its greatest at the x of its last, so a peak of one step still shows. 250
// steps make spans of 3: 84 spans, 168 points, the last span holding a single step.
std::vector<Point> points_of(const Across& a) {
  std::vector<Point> p;
  const std::size_t n = a.x.size();
  if (n <= most_points) {
    for (std::size_t k = 0; k < n; ++k) p.push_back({a.x[k], k, k, false});
    return p;
  }
  const std::size_t spans = most_points / 2;
  // Rounded up, so there are never more than `spans` spans and never more than most_points points.
  const std::size_t per = (n + spans - 1) / spans;
  for (std::size_t b = 0; b < n; b += per) {
    const std::size_t e = std::min(n, b + per) - 1;
    p.push_back({a.x[b], b, e, false});
    p.push_back({a.x[e], b, e, true});
  }
  return p;
}

// The least or greatest finite value of a point's steps; the first step's value
// when none is finite.
template <class Get>
auto value_at(const Point& p, Get get) {
  // The start value may itself be infinite or NaN; the first finite value after it replaces it
  // whatever its size. NaN, 3, 1 gives 3 for a high point and 1 for a low one.
  auto v = get(p.first);
  for (std::size_t k = p.first + 1; k <= p.last; ++k) {
    const auto f = get(k);
    if (!std::isfinite(f)) continue;
    if (!std::isfinite(v) || (p.high ? f > v : f < v)) v = f;
  }
  return v;
}

// A point of a band or line, to the pixel: plenty for a chart, and small.
void pixel(std::string& out, double v) {
  // Clamped before rounding, since lround has no defined result for a value outside the range of
  // long. A value that is not finite becomes 0, so the list of points stays well formed.
  integer(out, std::isfinite(v) ? std::lround(std::clamp(v, -1e6, 1e6)) : 0);
}

// Maps data to pixels: x0..x1 by y0..y1 is the plot's area within the svg, and xmin..xmax by
// ymin..ymax the data it shows.
struct Frame {
  double width, height, x0, x1, y0, y1;
  double xmin, xmax, ymin, ymax;
  double px(double x) const {
    // With no range in x everything sits in the middle instead of dividing by zero.
    return xmax > xmin ? x0 + (x - xmin) / (xmax - xmin) * (x1 - x0) : (x0 + x1) / 2;
  }
  // SVG's y grows downwards, so ymin lies at y1, the lower edge. With ticks -5..15 and a plot from
  // 14 to 206, zero lands at 206 - 5/20 * 192 = 158. There is no guard here: ymax must be above
  // ymin, which the charts get by taking both from the ends of round_ticks.
  double py(double y) const { return y1 - (y - ymin) / (ymax - ymin) * (y1 - y0); }
};

void line(std::string& out, std::string_view cls, double xa, double ya, double xb, double yb) {
  out += "<line class=\""sv;
  out += cls;
  out += "\" x1=\""sv;
  coord(out, xa);
  out += "\" y1=\""sv;
  coord(out, ya);
  out += "\" x2=\""sv;
  coord(out, xb);
  out += "\" y2=\""sv;
  coord(out, yb);
  out += "\"/>"sv;
}

// With `figure_of` the text is `v` as figure() writes it and `s` is ignored; otherwise it is `s`,
// escaped.
void label(std::string& out, double x, double y, std::string_view anchor, std::string_view s,
           bool figure_of = false, double v = 0.0) {
  out += "<text x=\""sv;
  coord(out, x);
  out += "\" y=\""sv;
  coord(out, y);
  out += "\" text-anchor=\""sv;
  out += anchor;
  out += "\">"sv;
  if (figure_of) {
    figure(out, v);
  } else {
    text(out, s);
  }
  out += "</text>"sv;
}

// The frame's svg start, gridlines, tick figures and axis titles.
void axes(std::string& out, const Frame& f, const std::vector<double>& yticks, const Across& a,
          bool thinned, std::string_view y_title, std::string_view aria) {
  // The svg element stays open: the caller draws its data into it and closes it.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""sv;
  coord(out, f.width);
  out += "\" height=\""sv;
  coord(out, f.height);
  out += "\" viewBox=\"0 0 "sv;
  coord(out, f.width);
  out += ' ';
  coord(out, f.height);
  out += "\" role=\"img\" aria-label=\""sv;
  out += aria;
  out += "\">"sv;
  // The gridlines and the axes as one path each (a chart per region adds up:
  // fewer elements lay out faster), the zero line on top of the grid.
  std::string grid = "<path class=\"grid\" d=\"";
  std::string axis = "<path class=\"axis\" d=\"";
  const auto move = [](std::string& d, double x, double y) {
    d += 'M';
    coord(d, x);
    d += ' ';
    coord(d, y);
  };
  bool zero = false;
  double zero_y = 0;
  for (const double t : yticks) {
    const double y = f.py(t);
    // Zero is kept out of the grid path because it has a class of its own and is drawn after the
    // grid.
    if (t == 0.0) {
      zero = true;
      zero_y = y;
    } else {
      move(grid, f.x0, y);
      grid += 'H';
      coord(grid, f.x1);
    }
    label(out, f.x0 - 4, y + 4, "end", {}, true, t);
  }
  const auto xticks = round_ticks(f.xmin, f.xmax, 6, a.by_time ? 0.0 : 1.0);
  for (const double t : xticks) {
    // round_ticks goes outwards to round values, while the x axis ends exactly at the first and
    // last step. For steps 1..10 it gives 0, 2 ... 10, and the 0 is dropped here.
    if (t < f.xmin || t > f.xmax) continue;
    const double x = f.px(t);
    move(grid, x, f.y0);
    grid += 'V';
    coord(grid, f.y1);
    move(axis, x, f.y1);
    axis += 'V';
    coord(axis, f.y1 + 4);
    label(out, x, f.y1 + 15, "middle", {}, true, t);
  }
  // Down the left side, then right along the bottom, in one stroke.
  move(axis, f.x0, f.y0);
  axis += 'V';
  coord(axis, f.y1);
  axis += 'H';
  coord(axis, f.x1);
  out += grid;
  out += "\"/>"sv;
  if (zero) line(out, "zero", f.x0, zero_y, f.x1, zero_y);
  out += axis;
  out += "\"/>"sv;
  label(out, (f.x0 + f.x1) / 2, f.y1 + 30, "middle", a.title);
  // Moved first and then turned, so the title rotates about its own middle at x = 12.
  out += "<text transform=\"translate(12,"sv;
  coord(out, (f.y0 + f.y1) / 2);
  out += ") rotate(-90)\" text-anchor=\"middle\">"sv;
  text(out, y_title);
  out += "</text>"sv;
  if (thinned) {
    out += "<text class=\"thin\" x=\""sv;
    coord(out, f.x1);
    out += "\" y=\""sv;
    coord(out, f.y0 - 3);
    out += "\" text-anchor=\"end\">thinned: each span of steps as its least and greatest</text>"sv;
  }
}

// `which` is 0 for IN, 1 for OUT and anything else for the discrepancy. `region` must be
// whole_model or a valid index, as it is cast to an unsigned one.
float sum_value(const PageInput& page, const PageStep& s, int region, int which) {
  const StepSums r = region == whole_model ? page.model_sums(s)
                                           : page.region_sums(s, static_cast<std::size_t>(region));
  return which == 0 ? r.in : which == 1 ? r.out : r.discrepancy;
}

// A chart's bands over the steps: one per colour of the run, then "others";
// IN and OUT of each step, so a chart costs its steps times its bands.
struct Bands {
  std::size_t count = 0;                 // colours + 1
  // One row of `count` bands per step: with 9 bands, band 3 of step 2 is at 2 * 9 + 3 = 21.
  std::vector<double> in, out;           // [step * count + band]
  std::vector<std::string_view> names;   // a coloured band's term; empty: none in this chart
  // bands_of fills this with a single entry.
  std::vector<std::size_t> other_terms;  // how many terms "others" sums
  double at(std::size_t step, std::size_t band, bool inflow) const {
    return (inflow ? in : out)[step * count + band];
  }
};

// Adds up each step's terms by their colour. The names are views into the page's term names, so
// the page must outlive the result.
Bands bands_of(const PageInput& page, const TermColours& colours, int region, bool totals) {
  Bands b;
  b.count = colours.classes() + 1;
  const std::vector<std::string>& names =
      region == whole_model ? page.model_terms : page.region_terms;
  b.names.assign(b.count, {});
  // By the term's page number, so that a term under "others" is counted once however many steps it
  // appears in.
  std::vector<bool> seen(names.size(), false);
  std::size_t others = 0;
  b.in.assign(page.steps.size() * b.count, 0.0);
  b.out.assign(page.steps.size() * b.count, 0.0);
  for (std::size_t k = 0; k < page.steps.size(); ++k) {
    const PageStep& s = page.steps[k];
    const bool model = region == whole_model;
    const std::uint32_t list = model ? s.model_terms : s.region_terms;
    // A step whose list number is out of range adds nothing, and its bands stay zero.
    if (list >= page.term_lists.size()) continue;
    const std::vector<std::uint32_t>& terms = page.term_lists[list];
    for (std::size_t j = 0; j < terms.size(); ++j) {
      const std::uint32_t t = terms[j];
      float vin = 0.0f, vout = 0.0f;
      if (model) {
        const budget::Figure f = page.model_row_at(s, j);
        vin = f.in;
        vout = f.out;
      } else {
        const auto n = static_cast<std::size_t>(region);
        vin = totals ? page.total_at(s, n, j, true) : page.term_at(s, n, j, true);
        vout = totals ? page.total_at(s, n, j, false) : page.term_at(s, n, j, false);
      }
      // A term that is zero both ways neither names its band nor counts among the others. NaN is
      // not equal to zero, so it passes and reaches the chart, where it is marked.
      if (vin == 0.0f && vout == 0.0f) continue;
      const std::size_t c = model ? colours.model_colour(t) : colours.region_colour(t);
      // The last band, count - 1, is "others"; the ones below it are the coloured classes.
      if (c + 1 < b.count) {
        b.names[c] = names[t];
      } else if (!seen[t]) {
        ++others;
      }
      seen[t] = true;
      // Added, not assigned, because "others" gathers several terms of the same step.
      b.in[k * b.count + c] += double{vin};
      b.out[k * b.count + c] += double{vout};
    }
  }
  b.other_terms.assign(1, others);
  return b;
}

// A point's hover title: what it covers, then its sums (and, on small pages, its terms).
// The volumes to date have no sums (a sum of rounded totals would not be exact):
// their title names the terms only.
void hover_title(std::string& out, const PageInput& page, int region, const Point& p,
                 const Bands& bands, bool detailed, bool totals) {
  const auto& steps = page.steps;
  // Closes the start tag that rect() left open; both ways out of this function close the rect
  // element too.
  out += "><title>"sv;
  subject(out, page, region);
  out += ", "sv;
  if (totals) out += "volumes to date, "sv;
  step_name(out, steps[p.first]);
  if (p.first != p.last) {
    out += " to "sv;
    step_name(out, steps[p.last]);
    out += p.high ? ", greatest of " : ", least of ";
    integer(out, static_cast<std::int64_t>(p.last - p.first + 1));
    out += " steps"sv;
  }
  out += ':';
  // Only for a single step: a span has no one time to give.
  if (p.first == p.last && steps[p.first].when.time) {
    out += "\ntime "sv;
    append_time(out, *steps[p.first].when.time);
  }
  const auto value_line = [&](std::string_view what, float v) {
    out += '\n';
    text(out, what);
    out += " = "sv;
    append_number(out, v);
  };
  const std::string_view sums[] = {"SUM IN", "SUM OUT", "DISCREPANCY [%]"};
  for (int w = 0; w < 3 && !totals; ++w) {
    value_line(sums[w],
               value_at(p, [&](std::size_t k) { return sum_value(page, steps[k], region, w); }));
  }
  if (!detailed) {
    out += "</title></rect>"sv;
    return;
  }
  // A coloured band holds one term: its value is the term's float.
  std::string what;
  // Stops before the last band: "others" has no single term to name.
  for (std::size_t c = 0; c + 1 < bands.count; ++c) {
    if (bands.names[c].empty()) continue;
    for (const bool in : {true, false}) {
      // The band's double was widened from one float, so narrowing it gives back that same float,
      // and the title prints the term's own figure.
      const float v =
          value_at(p, [&](std::size_t k) { return static_cast<float>(bands.at(k, c, in)); });
      if (v == 0.0f) continue;
      what.assign(bands.names[c]);
      what += in ? " IN" : " OUT";
      value_line(what, v);
    }
  }
  out += "</title></rect>"sv;
}

// The left margin of a chart: room for its widest tick figure and the axis title beside it.
double left_margin(const std::vector<double>& yticks) {
  std::size_t widest = 1;
  for (const double t : yticks) {
    std::string f;
    figure(f, t);
    widest = std::max(widest, f.size());
  }
  return 30.0 + 6.5 * static_cast<double>(widest);
}

}  // namespace

void write_term_chart(const PageInput& page, const TermColours& colours, const Across& a,
                      int region, bool totals, std::string& out) {
  const auto& steps = page.steps;
  // Besides leaving out a chart with nothing to compare, this makes sure that the first and last x
  // used below exist.
  if (steps.size() < 2) return;
  if (totals && (region == whole_model || !page.no_volumes.empty())) return;
  const Bands bands = bands_of(page, colours, region, totals);
  // The bands drawn: those not zero in some step.
  std::vector<std::size_t> drawn;
  for (std::size_t c = 0; c < bands.count; ++c) {
    bool any = false;
    for (std::size_t k = 0; k < steps.size() && !any; ++k) {
      // NaN differs from zero, so a band with a value that is not finite is kept and its point can
      // be marked.
      any = bands.at(k, c, true) != 0.0 || bands.at(k, c, false) != 0.0;
    }
    if (any) drawn.push_back(c);
  }

  const std::vector<Point> pts = points_of(a);
  const bool thinned = steps.size() > most_points;
  const std::size_t np = pts.size();
  // Stacked: IN upwards from zero in band order, OUT downwards.
  std::vector<std::vector<double>> up(drawn.size(), std::vector<double>(np)),
      down(drawn.size(), std::vector<double>(np));
  std::vector<bool> odd(np, false);  // a value that is not finite: marked, drawn as 0
  double lo = 0.0, hi = 0.0;
  for (std::size_t i = 0; i < np; ++i) {
    double in_sum = 0.0, out_sum = 0.0;
    for (std::size_t j = 0; j < drawn.size(); ++j) {
      for (const bool in : {true, false}) {
        // Each band takes its own least or greatest, so in a thinned chart the bands of one point
        // may come from different steps of the span.
        double d = value_at(pts[i], [&](std::size_t k) { return bands.at(k, drawn[j], in); });
        if (!std::isfinite(d)) {
          odd[i] = true;
          d = 0.0;
        }
        if (in) {
          // Running sums: IN of 3 and 2 puts the band edges at 3 and 5, while OUT of 4 puts its
          // edge at -4.
          in_sum += d;
          up[j][i] = in_sum;
        } else {
          out_sum -= d;
          down[j][i] = out_sum;
        }
      }
    }
    // Both sums go into both limits, as a negative IN or OUT takes its stack across zero. The
    // limits start at 0, so the zero line is always within the range.
    hi = std::max({hi, in_sum, out_sum});
    lo = std::min({lo, in_sum, out_sum});
  }
  const std::vector<double> yticks = round_ticks(lo, hi, 5);
  const double left = left_margin(yticks);
  Frame f{610, 246, left, 596, 14, 206, a.x.front(), a.x.back(), yticks.front(), yticks.back()};

  out += totals ? "<figure class=\"tc vc\">" : "<figure class=\"tc\">";
  axes(out, f, yticks, a, thinned, totals ? "volume to date (L^3)" : "rate (L^3/T)",
       totals ? "IN and OUT volumes to date by term over time" : "IN and OUT by term over time");
  // Bands: each cumulative area drawn from the outermost in, so each shows its share.
  for (const bool in : {true, false}) {
    const auto& stack = in ? up : down;
    // Counted down with an unsigned index: the test comes before the decrement, so an empty list
    // draws nothing. Later shapes cover earlier ones, so the order must stay from the largest
    // stack to the smallest.
    for (std::size_t j = drawn.size(); j-- > 0;) {
      out += "<polygon class=\""sv;
      out += colours.class_of(drawn[j]);
      out += "\" points=\""sv;
      // The outline starts on the zero line at the first x, follows the stack's edge and returns
      // to zero at the last x, which closes the area.
      pixel(out, f.px(pts.front().x));
      out += ',';
      pixel(out, f.py(0.0));
      for (std::size_t i = 0; i < np; ++i) {
        out += ' ';
        pixel(out, f.px(pts[i].x));
        out += ',';
        pixel(out, f.py(stack[j][i]));
      }
      out += ' ';
      pixel(out, f.px(pts.back().x));
      out += ',';
      pixel(out, f.py(0.0));
      out += "\"/>"sv;
    }
  }
  // Drawn again although axes() has drawn it: the bands have since covered it.
  line(out, "zero", f.x0, f.py(0.0), f.x1, f.py(0.0));
  out += "<text class=\"lab\" x=\""sv;
  coord(out, f.x0 + 4);
  out += "\" y=\""sv;
  coord(out, f.y0 + 11);
  out += "\">\xE2\x86\x91 IN</text><text class=\"lab\" x=\""sv;
  coord(out, f.x0 + 4);
  out += "\" y=\""sv;
  coord(out, f.y1 - 4);
  out += "\">\xE2\x86\x93 OUT</text>"sv;
  for (std::size_t i = 0; i < np; ++i) {
    if (!odd[i]) continue;
    rect(out, "nf", f.px(pts[i].x) - 1.5, f.y0 - 6, 3, 6);
    out += "/>"sv;
  }
  // One hover column per point, with its numbers; the terms too where the page stays small.
  const std::size_t subjects = page.region_count() + 1;
  // A hover column is made for each point of each subject, so the product estimates the page's
  // size. With 32 points, 61 regions and the model make 62 * 32 = 1984 and get the terms; one
  // region more makes 2016 and does not.
  const bool detailed = subjects * np <= 2000;
  // A title of volumes without its terms would hold no figures, so those columns appear only when
  // detailed. The whole model has them at any size, being one chart.
  const bool hovers = totals ? detailed : region == whole_model || subjects * np <= hover_points;
  for (std::size_t i = 0; i < np && hovers; ++i) {
    // Columns meet halfway between neighbouring points, and the outer two reach the frame's edges,
    // so uneven times leave no gaps.
    const double xa = i == 0 ? f.x0 : (f.px(pts[i - 1].x) + f.px(pts[i].x)) / 2;
    const double xb = i + 1 == np ? f.x1 : (f.px(pts[i].x) + f.px(pts[i + 1].x)) / 2;
    if (xb <= xa) continue;  // a span's two points share an x: the first covers both
    rect(out, "h", xa, f.y0, xb - xa, f.y1 - f.y0);
    hover_title(out, page, region, pts[i], bands, detailed, totals);
  }
  out += "</svg>"sv;
  out += "<figcaption class=\"legend\">"sv;
  if (totals) out += "Volumes to date: "sv;
  if (drawn.empty()) out += "Every term is zero in every step."sv;
  for (const std::size_t c : drawn) {
    out += "<span class=\"key\"><span class=\"sw "sv;
    out += colours.class_of(c);
    out += "\"></span>"sv;
    // A coloured band is drawn only if a term was not zero in it, and bands_of has then named it.
    if (c + 1 < bands.count) {
      text(out, bands.names[c]);
    } else {
      out += "others ("sv;
      integer(out, static_cast<std::int64_t>(bands.other_terms[0]));
      out += bands.other_terms[0] == 1 ? " term)" : " terms)";
    }
    out += "</span> "sv;
  }
  out += "</figcaption></figure>\n"sv;
}

void write_discrepancy_chart(const PageInput& page, const Across& a, int region, std::string& out) {
  const auto& steps = page.steps;
  if (steps.size() < 2) return;
  const std::vector<Point> pts = points_of(a);
  const bool thinned = steps.size() > most_points;
  const std::size_t np = pts.size();
  // The discrepancy, one line through the points.
  double dlo = 0.0, dhi = 0.0;
  std::vector<float> disc(np);
  for (std::size_t i = 0; i < np; ++i) {
    disc[i] = value_at(pts[i], [&](std::size_t k) { return sum_value(page, steps[k], region, 2); });
    // Values that are not finite are left out of the range: one infinity would otherwise cost the
    // chart its scale.
    if (std::isfinite(disc[i])) {
      dlo = std::min(dlo, double{disc[i]});
      dhi = std::max(dhi, double{disc[i]});
    }
  }
  // A least span, so that a model that closes sits on its zero line instead of
  // drawing its rounding noise as a finding.
  const std::vector<double> dticks =
      round_ticks(std::min(dlo, -least_discrepancy_span), std::max(dhi, least_discrepancy_span), 4);
  Frame g{420, 186, 64, 404, 14, 146, a.x.front(), a.x.back(), dticks.front(), dticks.back()};
  out += "<figure class=\"dc\">"sv;
  axes(out, g, dticks, a, thinned, "discrepancy (%)", "discrepancy over time");
  std::string points;
  // Writes the run of points gathered so far as one line. It is called at each value that is not
  // finite, so the line breaks there instead of bridging the gap, and once after the loop for the
  // last run.
  const auto flush = [&] {
    if (points.empty()) return;
    out += "<polyline class=\"dline\" points=\""sv;
    out += points;
    out += "\"/>"sv;
    points.clear();
  };
  for (std::size_t i = 0; i < np; ++i) {
    if (!std::isfinite(disc[i])) {
      flush();
      rect(out, "nf", g.px(pts[i].x) - 1.5, g.y0 - 6, 3, 6);
      out += "/>"sv;
      continue;
    }
    if (!points.empty()) points += ' ';
    pixel(points, g.px(pts[i].x));
    points += ',';
    pixel(points, g.py(disc[i]));
  }
  flush();
  out +=
      "</svg><figcaption class=\"legend\">IN minus OUT over their mean; grey ticks at the top "
      "mark values that are not finite</figcaption></figure>\n"sv;
}

void write_lines_chart(const PageInput& page, const Across& a, const std::vector<Series>& series,
                       std::string_view y_title, std::string_view aria, std::string& out) {
  const auto& steps = page.steps;
  if (steps.size() < 2 || series.empty()) return;
  const std::vector<Point> pts = points_of(a);
  const bool thinned = steps.size() > most_points;
  double lo = 0.0, hi = 0.0;
  for (const Series& s : series) {
    // The range is taken over all steps and not only the drawn points, so it holds for thinned
    // charts as well.
    for (const double v : s.values) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  const std::vector<double> yticks = round_ticks(lo, hi, 4);
  Frame f{520,         206,        left_margin(yticks), 506,          14, 166,
          a.x.front(), a.x.back(), yticks.front(),      yticks.back()};
  out += "<figure class=\"lc\">"sv;
  axes(out, f, yticks, a, thinned, y_title, aria);
  std::size_t named = 0;
  for (const Series& s : series) {
    // Only the named series use up palette colours; "others" takes the class after the last one
    // wherever it stands in the list.
    const std::size_t colour = s.others ? TermColours::classes() : named++;
    out += "<polyline class=\"ln\" style=\"stroke:"sv;
    out += TermColours::hex_of(colour);
    out += "\" points=\""sv;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double v = value_at(pts[i], [&](std::size_t k) {
        // A step that is missing or not finite counts as 0, so the line runs on without a break,
        // and in a span that 0 takes part in the least and greatest.
        return k < s.values.size() && std::isfinite(s.values[k]) ? s.values[k] : 0.0;
      });
      if (i != 0) out += ' ';
      pixel(out, f.px(pts[i].x));
      out += ',';
      pixel(out, f.py(v));
    }
    out += "\"/>"sv;
  }
  out += "</svg><figcaption class=\"legend\">"sv;
  // Counted afresh in the same order, so each legend key gets the colour of its line.
  named = 0;
  for (const Series& s : series) {
    const std::size_t colour = s.others ? TermColours::classes() : named++;
    out += "<span class=\"key\"><span class=\"sw\" style=\"background:"sv;
    out += TermColours::hex_of(colour);
    out += "\"></span>"sv;
    text(out, s.label);
    out += "</span> "sv;
  }
  out += "</figcaption></figure>\n"sv;
}

}  // namespace keduza::report::page
