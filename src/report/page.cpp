#include "report/page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "report/page_parts.hpp"

namespace keduza::report {

namespace page {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i] of a character XML allows; 0 if none.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;                   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;                  // surrogate
    if (c == 0xEF && b(1) == 0xBF && b(2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void text(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += replacement;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(s, i);
    if (n == 0) {
      out += replacement;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

void integer(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void coord(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0.0;
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (r.ec != std::errc{}) {
    out += '0';
    return;
  }
  // "12.0" -> "12"; "-0.0" -> "0"
  if (r.ptr - buf >= 2 && r.ptr[-1] == '0' && r.ptr[-2] == '.') r.ptr -= 2;
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (s == "-0") s = "0";
  out += s;
}

void rect(std::string& out, std::string_view cls, double x, double y, double w, double h) {
  out += "<rect class=\"";
  out += cls;
  out += "\" x=\"";
  coord(out, x);
  out += "\" y=\"";
  coord(out, y);
  out += "\" width=\"";
  coord(out, w);
  out += "\" height=\"";
  coord(out, h);
  out += '"';
}

void rounded(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 3);
  out.append(buf, r.ptr);
}

void step_name(std::string& out, const PageStep& s) {
  out += "period ";
  integer(out, s.kper);
  out += " step ";
  integer(out, s.kstp);
}

namespace {

// Colours: blue for gain / IN, orange for loss / OUT (told apart with the
// common colour-vision deficiencies and in grey print); the flow map uses a
// light-to-dark sequential palette.
constexpr std::string_view css = R"(
:root{--gain:#2f6db5;--loss:#e07b22;--nf:#8c8c8c;--ink:#1d1d1d;--rule:#c9c9c9}
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;color:var(--ink);background:#fff;margin:0 auto;padding:16px 24px;max-width:1180px}
h1{font-size:22px;margin:0 0 8px}
h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid var(--rule);padding-bottom:4px}
h3{font-size:15px;margin:14px 0 6px}
dl.meta{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:0}
dl.meta dt{font-weight:600}
dl.meta dd{margin:0;overflow-wrap:anywhere}
nav a{margin-right:14px}
.warn{border-left:4px solid var(--loss);background:#fff4e8;padding:4px 12px;margin:10px 0}
.warn ul{margin:4px 0;padding-left:20px}
.note{color:#444;font-size:13px;margin:4px 0 8px}
.num{font-variant-numeric:tabular-nums;text-align:right;white-space:nowrap}
svg{max-width:100%;height:auto;overflow:visible}
svg text{font:11px system-ui,Helvetica,Arial,sans-serif;fill:var(--ink)}
.g{fill:var(--gain)}.l{fill:var(--loss)}.nf{fill:var(--nf)}.h{fill:transparent}
.axis{stroke:#555;stroke-width:1}.grid{stroke:#ddd;stroke-width:1}
.steps{display:flex;flex-wrap:wrap;gap:10px 28px}
.stack{display:flex;flex-direction:column;gap:6px;width:360px}
.stack table.mt{font-size:11px}
figure{margin:0;break-inside:avoid}
figcaption{font-weight:600;margin:4px 0}
table.mt{border-collapse:collapse;font-size:12px}
table.mt td,table.mt th{padding:1px 8px;border-bottom:1px solid #eee}
table.mt th{text-align:right;font-weight:600}
table.mt th:first-child{text-align:left}
table.mt td:first-child{white-space:nowrap}
.bad{background:#ffe1c2;font-weight:700}
.bad::before{content:"\26A0  "}
.sorter{position:relative}
.sorter>input{position:absolute;opacity:0;width:1px;height:1px;margin:0}
.tbl{display:flex;flex-direction:column;font-size:13px}
.tr,.th{display:flex;align-items:center;border-bottom:1px solid #eee;break-inside:avoid}
.th{font-weight:600;border-bottom:1px solid var(--rule);background:#f5f5f5}
.th label{cursor:pointer;text-decoration:underline dotted}
.rows{display:flex;flex-direction:column}
.c1{width:84px;padding:1px 6px}.c2{width:200px;padding:1px 6px;overflow-wrap:anywhere}
.c3{width:120px;padding:1px 6px}.c4,.c5{width:150px;padding:1px 6px}.c6{width:150px;padding:1px 6px}
#by-r:checked~.tbl label[for=by-r],#by-n:checked~.tbl label[for=by-n],#by-i:checked~.tbl label[for=by-i],#by-o:checked~.tbl label[for=by-o],#by-d:checked~.tbl label[for=by-d]{text-decoration:none;color:#000}
#by-r:checked~.tbl label[for=by-r]::after,#by-n:checked~.tbl label[for=by-n]::after,#by-i:checked~.tbl label[for=by-i]::after,#by-o:checked~.tbl label[for=by-o]::after,#by-d:checked~.tbl label[for=by-d]::after{content:" \25BC"}
.sorter>input:focus-visible~.tbl .th{outline:2px solid var(--gain)}
#by-n:checked~.tbl .tr{order:var(--n)}
#by-i:checked~.tbl .tr{order:var(--i)}
#by-o:checked~.tbl .tr{order:var(--o)}
#by-d:checked~.tbl .tr{order:var(--d)}
.swatch{display:inline-block;width:12px;height:12px;vertical-align:-1px;margin:0 4px 0 10px}
.series{display:flex;flex-wrap:wrap;gap:8px 18px}
.series figure{width:290px}
.sline{fill:none;stroke:var(--gain);stroke-width:1.6}
.nline{fill:none;stroke:var(--loss);stroke-width:1.6;stroke-dasharray:5 3}
@media print{
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{max-width:none;padding:0;font-size:10pt}
nav,.sorter>input{display:none}
h2{break-after:avoid}
}
)";

bool finite(float v) {
  return std::isfinite(v);
}

// Discrepancies of 1 % or more (and the non-finite ones) are pointed out.
bool off(float discrepancy) {
  return !finite(discrepancy) || std::fabs(discrepancy) >= 1.0f;
}

// "<key> = <value>" value lines, as titles and data-k cells carry them.
void key_prefix(std::string& out, std::string_view subject, const PageStep& s) {
  text(out, subject);
  out += ", ";
  step_name(out, s);
  out += ": ";
}

void region_subject(std::string& out, int r) {
  out += "Region ";
  integer(out, r);
}

// A table cell with its value, keyed for reading back.
void value_cell(std::string& out, std::string_view tag, std::string_view cls,
                const std::string& key, float v, bool highlight = false) {
  out += '<';
  out += tag;
  out += " class=\"";
  out += cls;
  if (highlight) out += " bad";
  out += "\" data-k=\"";
  text(out, key);
  out += "\">";
  append_number(out, v);
  out += "</";
  out += tag;
  out += '>';
}

void write_heading(const PageInput& page, std::string& out) {
  out += "<header>\n<h1>KEDUZA water budget</h1>\n<dl class=\"meta\">\n<dt>Zone file</dt><dd>";
  text(out, page.zone_file);
  out += "</dd>\n<dt>Budget file</dt><dd>";
  text(out, page.budget_file);
  out += "</dd>\n<dt>Grid</dt><dd>";
  integer(out, page.grid.nlay);
  out += " layers \xC3\x97 ";
  integer(out, page.grid.nrow);
  out += " rows \xC3\x97 ";
  integer(out, page.grid.ncol);
  out += " columns (";
  integer(out, page.grid.cells());
  out += " cells)</dd>\n<dt>Regions</dt><dd>";
  integer(out, page.nreg);
  out += "</dd>\n<dt>Steps</dt><dd>";
  if (page.steps.empty()) out += "none";
  for (std::size_t n = 0; n < page.steps.size(); ++n) {
    const PageStep& s = page.steps[n];
    if (n != 0) out += "; ";
    step_name(out, s);
    if (s.time) {
      out += " (time ";
      append_time(out, *s.time);
      out += ')';
    }
  }
  out += "</dd>\n</dl>\n";
  if (!page.warnings.empty()) {
    out += "<div class=\"warn\"><strong>Warnings of the run</strong>\n<ul>\n";
    for (const auto& w : page.warnings) {
      out += "<li>";
      text(out, w);
      out += "</li>\n";
    }
    out += "</ul></div>\n";
  }
  out +=
      "<nav><a href=\"#model\">Whole model</a><a href=\"#regions\">Regions</a>"
      "<a href=\"#flows\">Flows between regions</a>";
  if (page.steps.size() > 1) out += "<a href=\"#series\">Over time</a>";
  out += "</nav>\n</header>\n";
}

// Largest finite magnitude among the term rows of every step's whole model.
double model_scale(const PageInput& page) {
  double m = 0.0;
  for (const auto& s : page.steps) {
    for (const auto& row : s.model.rows) {
      for (const float v : {row.in, row.out}) {
        if (finite(v)) m = std::max(m, std::fabs(double{v}));
      }
    }
  }
  return m;
}

// OUT to the left of the axis, IN to the right, one row per term.
void model_chart(const PageStep& s, double scale, std::string& out) {
  constexpr double label_w = 112, half = 125, axis = label_w + 10 + half, top = 22, row_h = 16,
                   bar_h = 11;
  const auto rows = static_cast<double>(s.model.rows.size());
  const double height = top + rows * row_h + 6;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  coord(out, axis + half + 10);
  out += "\" height=\"";
  coord(out, height);
  out += "\" viewBox=\"0 0 ";
  coord(out, axis + half + 10);
  out += ' ';
  coord(out, height);
  out += "\" role=\"img\" aria-label=\"IN and OUT by term\">\n";
  out += "<text x=\"";
  coord(out, axis - 6);
  out += "\" y=\"13\" text-anchor=\"end\">\xE2\x86\x90 OUT</text><text x=\"";
  coord(out, axis + 6);
  out += "\" y=\"13\">IN \xE2\x86\x92</text>\n";
  double y = top;
  for (const auto& row : s.model.rows) {
    const std::string_view name = trimmed(row.label);
    out += "<text x=\"";
    coord(out, label_w);
    out += "\" y=\"";
    coord(out, y + bar_h - 2);
    out += "\" text-anchor=\"end\">";
    text(out, name);
    out += "</text>";
    for (const bool in : {false, true}) {
      const float v = in ? row.in : row.out;
      double w = half;
      const char* cls = "nf";
      if (finite(v)) {
        w = scale > 0 ? std::min(1.0, std::fabs(double{v}) / scale) * half : 0.0;
        cls = in ? "g" : "l";
      }
      if (w <= 0) continue;
      rect(out, cls, in ? axis : axis - w, y, w, bar_h);
      out += "/>";
    }
    // One hover target per row, with its three numbers.
    rect(out, "h", 0, y - 2, axis + half, row_h);
    out += "><title>";
    const auto line = [&](std::string_view what, float v) {
      key_prefix(out, "Whole model", s);
      text(out, name);
      out += what;
      append_number(out, v);
    };
    line(" IN = ", row.in);
    out += '\n';
    line(" OUT = ", row.out);
    out += '\n';
    line(" IN-OUT = ", row.net);
    out += "</title></rect>\n";
    y += row_h;
  }
  out += "<line class=\"axis\" x1=\"";
  coord(out, axis);
  out += "\" y1=\"";
  coord(out, top - 4);
  out += "\" x2=\"";
  coord(out, axis);
  out += "\" y2=\"";
  coord(out, y);
  out += "\"/>\n</svg>\n";
}

void model_table(const PageStep& s, std::string& out) {
  out += "<table class=\"mt\"><tr><th>Term</th><th>IN</th><th>OUT</th><th>IN-OUT</th></tr>\n";
  std::string key;
  const auto cells = [&](std::string_view name, float in, float outv, float net) {
    out += "<tr><td>";
    text(out, name);
    out += "</td>";
    const std::pair<std::string_view, float> cols[] = {
        {" IN", in}, {" OUT", outv}, {" IN-OUT", net}};
    for (const auto& [what, v] : cols) {
      key.clear();
      key_prefix(key, "Whole model", s);
      key += name;
      key += what;
      value_cell(out, "td", "num", key, v);
    }
    out += "</tr>\n";
  };
  for (const auto& row : s.model.rows) cells(trimmed(row.label), row.in, row.out, row.net);
  cells("SUM", s.model.in(), s.model.out(), s.model.net());
  out += "<tr><td>DISCREPANCY [%]</td>";
  key.clear();
  key_prefix(key, "Whole model", s);
  key += "DISCREPANCY [%]";
  const float d = s.model.discrepancy();
  value_cell(out, "td", "num", key, d, off(d));
  out += "<td></td><td></td></tr>\n</table>\n";
}

void write_model(const PageInput& page, std::string& out) {
  out += "<section id=\"model\">\n<h2>Whole model</h2>\n";
  if (page.steps.empty()) {
    out += "<p>No step was accounted.</p>\n</section>\n";
    return;
  }
  out +=
      "<p class=\"note\">IN (blue, right) and OUT (orange, left) of each term; all charts share "
      "one scale. Hover a row for its numbers.</p>\n<div class=\"steps\">\n";
  // Several steps: chart over table, three side by side; one step: side by side.
  const std::string_view inner =
      page.steps.size() > 1 ? "<div class=\"stack\">\n" : "<div class=\"steps\">\n";
  const double scale = model_scale(page);
  for (const auto& s : page.steps) {
    out += "<figure><figcaption>";
    std::string name;
    step_name(name, s);
    name[0] = 'P';
    text(out, name);
    if (s.time) {
      out += ", time ";
      append_time(out, *s.time);
    }
    out += " \xE2\x80\x94 discrepancy ";
    append_number(out, s.model.discrepancy());
    out += " %</figcaption>\n";
    out += inner;
    model_chart(s, scale, out);
    model_table(s, out);
    out += "</div></figure>\n";
  }
  out += "</div>\n</section>\n";
}

// A small diverging chart of a region's net flow by term, scaled to its largest term.
void net_chart(const RegionValues& v, int r, const PageStep& s, std::string& out) {
  constexpr double pitch = 8, bar_w = 6, height = 24, base = 12, half = 11;
  double m = 0.0;
  for (const auto& row : v.rows) {
    if (finite(row.net)) m = std::max(m, std::fabs(double{row.net}));
  }
  const auto width = static_cast<double>(v.rows.size()) * pitch + 2;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  coord(out, width);
  out += "\" height=\"24\" viewBox=\"0 0 ";
  coord(out, width);
  out +=
      " 24\" role=\"img\" aria-label=\"net flow by term\"><line class=\"grid\" x1=\"0\" y1=\"12\" "
      "x2=\"";
  coord(out, width);
  out += "\" y2=\"12\"/>";
  double x = 1;
  for (const auto& row : v.rows) {
    double y0 = base;
    double h = 0;
    const char* cls = "nf";
    if (finite(row.net)) {
      h = m > 0 ? std::fabs(double{row.net}) / m * half : 0.0;
      cls = row.net > 0 ? "g" : "l";
      if (row.net > 0) y0 = base - h;
    } else if (std::isnan(row.net)) {
      y0 = base - half;
      h = 2 * half;
    } else {
      h = half;
      if (row.net > 0) y0 = base - half;
    }
    if (h > 0) {
      rect(out, cls, x, y0, bar_w, h);
      out += "/>";
    }
    rect(out, "h", x - 0.5, 0, pitch, height);
    out += "><title>";
    std::string subject;
    region_subject(subject, r);
    key_prefix(out, subject, s);
    text(out, trimmed(row.label));
    out += " IN-OUT = ";
    append_number(out, row.net);
    out += "</title></rect>";
    x += pitch;
  }
  out += "</svg>";
}

// Position of each region (0-based) when the rows are sorted by `less`.
template <class Less>
std::vector<int> ranks(int n, Less less) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), less);
  std::vector<int> rank(order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    rank[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
  return rank;
}

// Larger first; NaN after every number.
bool larger(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a > b;
}

void write_regions(const PageInput& page, std::string& out) {
  out += "<section id=\"regions\">\n<h2>Regions</h2>\n";
  const int n = page.steps.empty()
                    ? 0
                    : std::min(page.nreg, static_cast<int>(page.steps.back().regions.size()));
  if (n <= 0) {
    out += "<p>No regions: the zone file holds no positive zone number";
    if (page.steps.empty()) out += ", or no step was accounted";
    out += ".</p>\n</section>\n";
    return;
  }
  const PageStep& s = page.steps.back();
  out += "<p class=\"note\">";
  if (page.steps.size() > 1) {
    out += "The last step, ";
    std::string name;
    step_name(name, s);
    text(out, name);
    out += " (each step is in the time series below). ";
  }
  out += "Each region over all layers. Bars, left to right: ";
  for (std::size_t k = 0; k < s.regions[0].rows.size(); ++k) {
    if (k != 0) out += ", ";
    text(out, trimmed(s.regions[0].rows[k].label));
  }
  out +=
      "; up (blue) a net gain, down (orange) a net loss, grey not finite; each row is scaled to "
      "its "
      "largest term. Discrepancies of 1 % or more are marked. Click a column heading to "
      "sort.</p>\n";

  const auto region = [&](int i) -> const RegionValues& {
    return s.regions[static_cast<std::size_t>(i)];
  };
  const auto name_of = [&](int i) -> std::string_view {
    return static_cast<std::size_t>(i) < page.names.size() ? page.names[static_cast<std::size_t>(i)]
                                                           : std::string_view{};
  };
  const auto by_name = ranks(n, [&](int a, int b) {
    const auto na = name_of(a), nb = name_of(b);
    if (na.empty() != nb.empty()) return nb.empty();  // named regions first
    return na < nb;
  });
  const auto by_in = ranks(n, [&](int a, int b) { return larger(region(a).in(), region(b).in()); });
  const auto by_out =
      ranks(n, [&](int a, int b) { return larger(region(a).out(), region(b).out()); });
  // The largest discrepancies first, the non-finite ones before them.
  const auto by_disc = ranks(n, [&](int a, int b) {
    const float da = region(a).discrepancy(), db = region(b).discrepancy();
    if (finite(da) != finite(db)) return !finite(da);
    if (!finite(da)) return false;
    return std::fabs(da) > std::fabs(db);
  });

  out +=
      "<div class=\"sorter\">\n<input type=\"radio\" name=\"sort\" id=\"by-r\" "
      "checked=\"checked\"/><input type=\"radio\" name=\"sort\" id=\"by-n\"/><input type=\"radio\" "
      "name=\"sort\" id=\"by-i\"/><input type=\"radio\" name=\"sort\" id=\"by-o\"/><input "
      "type=\"radio\" name=\"sort\" id=\"by-d\"/>\n<div class=\"tbl\" role=\"table\">\n"
      "<div class=\"th\" role=\"row\"><span class=\"c1\" role=\"columnheader\"><label "
      "for=\"by-r\">Region</label></span><span class=\"c2\" role=\"columnheader\"><label "
      "for=\"by-n\">Name</label></span><span class=\"c3\" role=\"columnheader\">Net by "
      "term</span><span class=\"c4 num\" role=\"columnheader\"><label "
      "for=\"by-i\">IN</label></span>"
      "<span class=\"c5 num\" role=\"columnheader\"><label for=\"by-o\">OUT</label></span><span "
      "class=\"c6 num\" role=\"columnheader\"><label for=\"by-d\">Discrepancy [%]</label></span>"
      "</div>\n<div class=\"rows\">\n";
  std::string key;
  for (int i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const RegionValues& v = region(i);
    out += "<div class=\"tr\" role=\"row\" style=\"--n:";
    integer(out, by_name[u]);
    out += ";--i:";
    integer(out, by_in[u]);
    out += ";--o:";
    integer(out, by_out[u]);
    out += ";--d:";
    integer(out, by_disc[u]);
    out += "\"><span class=\"c1\" role=\"cell\">";
    integer(out, i + 1);
    out += "</span><span class=\"c2\" role=\"cell\">";
    text(out, name_of(i));
    out += "</span><span class=\"c3\" role=\"cell\">";
    net_chart(v, i + 1, s, out);
    out += "</span>";
    const auto cell = [&](std::string_view cls, std::string_view what, float x, bool hl) {
      key.clear();
      std::string subject;
      region_subject(subject, i + 1);
      key_prefix(key, subject, s);
      key += what;
      value_cell(out, "span", cls, key, x, hl);
    };
    cell("c4 num", "SUM IN", v.in(), false);
    cell("c5 num", "SUM OUT", v.out(), false);
    const float d = v.discrepancy();
    cell("c6 num", "DISCREPANCY [%]", d, off(d));
    out += "</div>\n";
  }
  out += "</div>\n</div>\n</div>\n</section>\n";
}

}  // namespace
}  // namespace page

PageStep page_step(const budget::Accumulators& acc, int nlay, int nreg, std::int32_t kper,
                   std::int32_t kstp, std::optional<double> time) {
  PageStep s;
  s.kper = kper;
  s.kstp = kstp;
  s.time = time;
  nreg = std::clamp(nreg, 0, budget::max_regions);
  s.regions.reserve(static_cast<std::size_t>(nreg));
  for (int r = 1; r <= nreg; ++r)
    s.regions.push_back(region_values(acc.BUDIN, acc.BUDOUT, nlay, r));
  s.model = model_values(acc.TOTIN, acc.TOTOUT);
  const auto n = static_cast<std::size_t>(nreg);
  s.flows.resize(n * n);
  for (int to = 1; to <= nreg; ++to) {
    for (int from = 1; from <= nreg; ++from) {
      s.flows[static_cast<std::size_t>(from - 1) + n * static_cast<std::size_t>(to - 1)] =
          acc.FLOWMAT(from, to);
    }
  }
  return s;
}

void write_page(const PageInput& page, std::string& out) {
  const auto regions = static_cast<std::size_t>(std::max(page.nreg, 0));
  out.reserve(out.size() + 16384 + page.steps.size() * (6000 + regions * 1200) + regions * 3000);
  out +=
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\"/>\n<meta name=\"generator\" content=\"KEDUZA\"/>\n<title>Water budget: ";
  page::text(out, page.zone_file);
  out += " \xE2\x80\x94 ";
  page::text(out, page.budget_file);
  out += "</title>\n<style>";
  out += page::css;
  out += "</style>\n</head>\n<body>\n";
  page::write_heading(page, out);
  page::write_model(page, out);
  page::write_regions(page, out);
  page::write_flows(page, out);
  page::write_series(page, out);
  out +=
      "<footer class=\"note\"><p>Written by KEDUZA. Numbers are the report's, each the "
      "shortest decimal that reads back to the same 32-bit float.</p></footer>\n</body>\n</html>\n";
}

}  // namespace keduza::report
