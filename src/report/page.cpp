/*
 * Gathers the steps of one or more runs into a PageInput and writes them as one HTML page with its
 * style sheet inside. begin_page_run opens a run and add_page_step feeds it: the first run's steps
 * are kept whole, as flat float arrays beside shared lists of term numbers, while later runs keep
 * their discrepancies and the nets of their last step. The PageInput accessors read those arrays
 * back by offset and give zeros or an empty value for an index out of range. write_page then
 * appends section after section to one string, using the number, text and colour helpers at the
 * top. Steps must be added in time order, because the last one added is the selected step that the
 * tables show and volumes build up from step to step.
 */
#include "report/page.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/page_parts.hpp"

namespace keduza::report {

// Literals appended as views: their length known when compiled, not counted at run time.
using namespace std::string_view_literals;

namespace page {
namespace {

// U+FFFD in UTF-8. It stands in for whatever XML cannot hold, so that one bad byte in a name does
// not make the whole page ill-formed.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i] of a character XML allows; 0 if none.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  // b reads without a bounds check, only cont makes one. So each b(k) below with k above 0 must
  // stay behind a cont(k) that succeeded, and the caller must pass an i inside s.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  // C0 and C1 could start only overlong forms of ASCII, so the two-byte range begins at C2.
  // Continuation bytes without a lead (80 to BF) match no range and reach the last return, as does
  // ASCII, which text() handles before it calls here.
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
    // F0 followed by less than 90 would encode a character below U+10000, an overlong form; F4
    // followed by 90 or more would pass U+10FFFF, the last code point.
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

namespace {

// Printable ASCII that needs no escape: copied in runs, not one by one.
bool plain(unsigned char c) {
  // Tab and newline are not plain either. They leave the run and go through the switch in text(),
  // which passes them on unchanged.
  return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

}  // namespace

// Escapes s for use both as element content and inside a quoted attribute, which is why both kinds
// of quote are replaced too. Each turn of the loop consumes at least one byte: a plain run, one
// ASCII character, one valid UTF-8 sequence or one bad byte. The bytes E2 82 followed by A give
// two U+FFFD and then A, since the bad lead and the stray continuation byte are replaced one at a
// time.
void text(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;"sv;
          break;
        case '<':
          out += "&lt;"sv;
          break;
        case '>':
          out += "&gt;"sv;
          break;
        case '"':
          out += "&quot;"sv;
          break;
        case '\'':
          out += "&#39;"sv;
          break;
        default:
          // Carriage return is among the control characters replaced; tab and newline are the two
          // that pass.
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

// cls is written unescaped, so it must be a fixed class name such as class_of gives, while label
// may hold any text. An empty cls leaves the swatch out, as the SUM rows want.
void swatch_label(std::string& out, std::string_view cls, std::string_view label) {
  if (!cls.empty()) {
    out += "<span class=\"sw "sv;
    out += cls;
    out += "\"></span>"sv;
  }
  text(out, label);
}

// The longest 64-bit integer takes 20 characters with its sign, so the buffer cannot run out and
// the error code needs no look.
void integer(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void coord(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0.0;
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  // In fixed form a huge double has up to 309 digits before its point, more than buf holds.
  // to_chars then reports an error and leaves no usable text, so 0 is written.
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

// The element is left open after the height, so the caller can add attributes and must close it.
// cls goes in unescaped.
void rect(std::string& out, std::string_view cls, double x, double y, double w, double h) {
  out += "<rect class=\""sv;
  out += cls;
  out += "\" x=\""sv;
  coord(out, x);
  out += "\" y=\""sv;
  coord(out, y);
  out += "\" width=\""sv;
  coord(out, w);
  out += "\" height=\""sv;
  coord(out, h);
  out += '"';
}

namespace {

// A figure's 4 significant digits and the power of ten of the first:
// digits[0].digits[1..3] x 10^exponent.
struct Rounded {
  // Digit characters without a terminator, so they must be appended or copied with a length.
  char digits[4];
  int exponent = 0;
};

// Rounded exactly, from the digits of the value's scientific form.
Rounded rounded_exactly(double v) {
  // v must be finite and not zero; both callers let special_figure take the other values first.
  // The sign is dropped here and put back by lay_out.
  char buf[64];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 3);
  Rounded d;
  d.digits[0] = buf[0];
  std::memcpy(d.digits + 1, buf + 2, 3);  // "d.ddde+xx"
  // The digit, the point, three decimals and the 'e' fill the first six characters, so buf + 6 is
  // the exponent's sign. from_chars accepts a minus but no plus, hence the step over it:
  // "1.235e+04" gives the digits 1235 and exponent 4.
  const char* e = buf + 6;
  std::from_chars(e + (*e == '+' ? 1 : 0), r.ptr, d.exponent);
  return d;
}

// A normal float from its shortest decimal as to_chars writes it ("0.0165",
// "16777216", "-2.3748726e-08"), which lies so near the float that rounding
// it to 4 digits rounds the float, unless it is a tie itself (its fifth and
// last significant digit a 5): then false.
bool rounded_from_shortest(std::string_view chars, Rounded& d) {
  // Holds the zeros before the first significant digit as well: "0.0165" is stored as 00165, and
  // they are skipped further down.
  char digits[16];
  std::size_t n = 0;
  int whole = -1;  // digits before the point
  int exponent = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char c = chars[i];
    if (c == '.') {
      whole = static_cast<int>(n);
    } else if (c == 'e') {
      const char* e = chars.data() + i + 1;
      std::from_chars(e + (*e == '+' ? 1 : 0), chars.data() + chars.size(), exponent);
      break;
    } else if (c >= '0' && c <= '9' && n < sizeof digits) {
      digits[n++] = c;
    }
  }
  // Without a point all the digits are whole ones, as in "16777216".
  if (whole < 0) whole = static_cast<int>(n);
  std::size_t first = 0;
  while (first < n && digits[first] == '0') ++first;
  while (n > first && digits[n - 1] == '0') --n;
  if (first == n) return false;
  // The power of ten of the first significant digit: the place of the point, less the leading
  // zeros, plus any written exponent. For "0.0165" there is 1 whole digit and first is 2, so 0 + 1
  // - 1 - 2 = -2, for 1.65 x 10^-2.
  exponent += whole - 1 - static_cast<int>(first);
  const char* sig = digits + first;
  const std::size_t count = n - first;
  // The text 0.12345 does not tell whether the float itself lies just above or just below the tie,
  // so the caller has to round from the exact value.
  if (count == 5 && sig[4] == '5') return false;
  for (std::size_t k = 0; k < 4; ++k) d.digits[k] = k < count ? sig[k] : '0';
  if (count > 4 && sig[4] >= '5') {
    // Carries the rounding through trailing nines. 12996 keeps 1299, whose two nines become zeros
    // while the 2 goes up, giving 1300; for 99996 all four become zeros and k reaches 0, so the
    // digits restart at 1000 one power of ten higher.
    std::size_t k = 4;
    while (k > 0 && d.digits[k - 1] == '9') d.digits[--k] = '0';
    if (k == 0) {
      d.digits[0] = '1';  // 9.9996 -> 10.00
      ++exponent;
    } else {
      ++d.digits[k - 1];
    }
  }
  d.exponent = exponent;
  return true;
}

// Leaves out the subnormal floats, whose shortest decimal can be too short to round from: the
// smallest prints as 1e-45, yet its value to 4 digits is 1.401e-45. Doubles beyond the range of
// float fail as well, and so do nan and 0.
bool normal_float(double v) {
  return std::fabs(v) >= double{std::numeric_limits<float>::min()} &&
         std::fabs(v) <= double{std::numeric_limits<float>::max()};
}

// The 4 digits for reading, laid out: "19.2", "12,350", "1.5e-05".
void lay_out(std::string& out, bool negative, const Rounded& d) {
  if (negative) out += '-';
  const int e = d.exponent;
  // Figures from 0.0001 up to below 10^9 are written out, the rest in scientific form. The upper
  // bound goes with the array `whole` below: at e = 8 it needs all its nine characters, so raising
  // the bound means enlarging the array.
  if (e < -4 || e >= 9) {
    // Trailing zeros of the mantissa dropped: "1.500e-05" -> "1.5e-05".
    std::size_t n = 4;
    while (n > 1 && d.digits[n - 1] == '0') --n;
    out += d.digits[0];
    if (n > 1) {
      out += '.';
      out.append(d.digits + 1, n - 1);
    }
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
    out += e < 0 ? "e-" : "e+";
    // Keeps at least two exponent digits, the form that to_chars gives the exact value in the
    // tooltip: "e-05", not "e-5".
    if (r.ptr - buf < 2) out += '0';
    out.append(buf, r.ptr);
    return;
  }
  if (e >= 3) {
    // Whole: the 4 digits, then zeros; thousands separated from 10,000 on.
    char whole[9];
    std::memcpy(whole, d.digits, 4);
    std::fill(whole + 4, whole + e + 1, '0');
    const std::size_t length = static_cast<std::size_t>(e) + 1;
    for (std::size_t i = 0; i < length; ++i) {
      // A comma goes before a digit when the digits still to come, this one included, are a
      // multiple of three. For 12350 that is at i = 2, giving 12,350; a figure of four digits,
      // such as 1235, gets none.
      if (i != 0 && length >= 5 && (length - i) % 3 == 0) out += ',';
      out += whole[i];
    }
    return;
  }
  // 3 - e decimals, trailing zeros dropped: "0.72", "19.2", "0.0001234".
  std::size_t n = 4;
  while (n > 0 && d.digits[n - 1] == '0') --n;
  if (e >= 0) {
    // The whole digits are written even where they are trailing zeros. 100 has the digits 1000 and
    // e = 2, so n falls to 1 but three digits still go out, and no point follows because n does
    // not pass whole.
    const std::size_t whole = static_cast<std::size_t>(e) + 1;
    out.append(d.digits, whole);
    if (n > whole) {
      out += '.';
      out.append(d.digits + whole, n - whole);
    }
    return;
  }
  out += "0."sv;
  // The zeros between the point and the first digit: 0.00165 has e = -3, so two zeros come before
  // 165.
  out.append(static_cast<std::size_t>(-e - 1), '0');
  out.append(d.digits, n);
}

// nan, inf, -inf and 0 as figures for reading; false for any other value.
bool special_figure(std::string& out, double v) {
  // Must run before the digits are taken, since none of these values has a first significant digit
  // to scale by. Minus zero compares equal to 0.0 and is written without its sign.
  if (std::isnan(v)) {
    out += "nan"sv;
  } else if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
  } else if (v == 0.0) {
    out += '0';
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The shortest decimal is made once and serves both exact() and rounded(). For nan and the
// infinities no text is made; exact() knows them by a size_ of 0.
Decimal::Decimal(float v) : value_(v) {
  if (std::isfinite(v)) {
    const auto r = std::to_chars(chars_, chars_ + sizeof chars_, v);
    size_ = static_cast<std::uint8_t>(r.ptr - chars_);
  }
}

void Decimal::exact(std::string& out) const {
  if (size_ == 0) {
    // Minus zero is the one finite value whose text is not copied as it stands below: "-0" would
    // read as a finding, so it is written as 0.
    append_number(out, value_);  // nan, inf, -inf
  } else if (value_ == 0.0f && !std::signbit(value_)) {
    out += '0';
  } else {
    out.append(chars_, size_);
  }
}

void Decimal::rounded(std::string& out) const {
  const double v = value_;
  if (special_figure(out, v)) return;
  Rounded d;
  // The cheap path works on the text already held. Subnormals and ties fall back to
  // rounded_exactly, which overwrites d whole, so whatever the failed attempt left there does no
  // harm.
  if (!normal_float(v) || !rounded_from_shortest({chars_, size_}, d)) d = rounded_exactly(v);
  lay_out(out, v < 0, d);
}

void figure(std::string& out, double v) {
  if (special_figure(out, v)) return;
  // Most figures are floats: their shortest decimal is cheaper than rounding the double.
  const auto f = static_cast<float>(v);
  // The equality holds just when v is exactly a float. A double such as 0.1 differs from its
  // nearest float and takes the exact path, for rounding that float's text could round the wrong
  // number.
  if (normal_float(v) && double{f} == v) {
    Decimal(f).rounded(out);
    return;
  }
  lay_out(out, v < 0, rounded_exactly(v));
}

void percent(std::string& out, float v) {
  if (!std::isfinite(v)) {
    figure(out, double{v});
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, double{v}, std::chars_format::fixed, 2);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  // A small negative value such as -0.004 rounds to "-0.00", so its sign is dropped.
  if (s == "-0.00") s = "0.00";
  out += s;
}

void step_name(std::string& out, const budget::TimedStep& when) {
  out += "period "sv;
  integer(out, when.step.period);
  out += " step "sv;
  integer(out, when.step.step);
}

void step_name(std::string& out, const PageStep& s) {
  step_name(out, s.when);
}

void subject(std::string& out, const PageInput& page, int region) {
  // region is a 0-based index into page.zones, or whole_model; the number written is the zone's
  // own, not the index. The index is not checked.
  if (region == whole_model) {
    out += "Whole model"sv;
    return;
  }
  out += "Region "sv;
  integer(out, page.zones[static_cast<std::size_t>(region)]);
}

std::string_view name_of(const PageInput& page, int region) {
  // names may be shorter than the list of regions, so an index past its end, like a negative one,
  // has an empty name, which the callers take as no name. The view points into page.names and
  // lives no longer than it.
  const auto i = static_cast<std::size_t>(region);
  return region >= 0 && i < page.names.size() ? std::string_view(page.names[i])
                                              : std::string_view{};
}

namespace {

// Blue and orange first (the largest two terms), then colours chosen one by
// one as far in OKLab from those before them, from white and from the grey of
// "others" (#8c8c8c) as the lightness and chroma a chart on white can take
// allow: no two closer than 0.14.
constexpr std::array<std::string_view, 14> palette{
    "#2f6db5", "#e07b22", "#3a9a3a", "#991155", "#ff99ff", "#bbdd33", "#00ddff",
    "#665511", "#aa55cc", "#ffbb99", "#6699ff", "#ee6699", "#33cc88", "#6633aa"};
// One entry more than the palette has: the last, kx, is the class that all terms without a colour
// of their own share.
constexpr std::array<std::string_view, palette.size() + 1> class_names{
    "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12", "k13", "kx"};
constexpr std::string_view others_colour = "#8c8c8c";

// A nan or infinite figure counts as nothing. Added in, it would spoil the term's total, and a nan
// would leave the sort by size without a valid order.
double size_of(float in, float out) {
  const double s = std::fabs(double{in}) + std::fabs(double{out});
  return std::isfinite(s) ? s : 0.0;
}

}  // namespace

// Ranks the terms by |IN| + |OUT| added up over all regions, the whole model and all steps of the
// first run, and gives the largest their own colour. A name that occurs among both the region
// terms and the model terms has one id, so it gets the same colour in both kinds of chart. by_name
// holds views of the page's strings, which must not change meanwhile.
TermColours::TermColours(const PageInput& page) {
  // The terms by name, region terms and model terms alike, and their sizes over the run.
  std::unordered_map<std::string_view, std::size_t> by_name;
  std::vector<std::size_t> region_id(page.region_terms.size()), model_id(page.model_terms.size());
  const auto id = [&](std::string_view name) {
    // The size is read before the insertion, so new names get 0, 1, 2 and so on, while a known
    // name keeps its number.
    return by_name.try_emplace(name, by_name.size()).first->second;
  };
  for (std::size_t t = 0; t < page.region_terms.size(); ++t)
    region_id[t] = id(page.region_terms[t]);
  for (std::size_t t = 0; t < page.model_terms.size(); ++t) model_id[t] = id(page.model_terms[t]);
  std::vector<double> size(by_name.size(), 0.0);
  for (const PageStep& s : page.steps) {
    if (s.region_terms < page.term_lists.size()) {
      const std::vector<std::uint32_t>& terms = page.term_lists[s.region_terms];
      for (std::size_t n = 0; n < s.regions; ++n) {
        for (std::size_t j = 0; j < terms.size(); ++j) {
          // Two mappings in a row: terms[j] is the page's number of the step's j-th term, and
          // region_id turns that into the number shared with the model terms.
          size[region_id[terms[j]]] +=
              size_of(page.term_at(s, n, j, true), page.term_at(s, n, j, false));
        }
      }
    }
    if (s.model_terms < page.term_lists.size()) {
      const std::vector<std::uint32_t>& terms = page.term_lists[s.model_terms];
      for (std::size_t j = 0; j < terms.size(); ++j) {
        const budget::Figure f = page.model_row_at(s, j);
        size[model_id[terms[j]]] += size_of(f.in, f.out);
      }
    }
  }
  // Largest first; equal sizes in the order first seen.
  std::vector<std::size_t> order(size.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t named = std::min(order.size(), palette.size());
  // Only the first places need an order, as the rest share one colour. partial_sort is not stable,
  // so the comparison settles equal sizes by number; without that the colours could differ from
  // one library to another.
  std::partial_sort(
      order.begin(), order.begin() + static_cast<std::ptrdiff_t>(named), order.end(),
      [&](std::size_t a, std::size_t b) { return size[a] != size[b] ? size[a] > size[b] : a < b; });
  // palette.size() is the colour number of "others"; the loop below overwrites it for the largest
  // terms.
  std::vector<std::uint8_t> colour(size.size(), static_cast<std::uint8_t>(palette.size()));
  for (std::size_t k = 0; k < named; ++k) colour[order[k]] = static_cast<std::uint8_t>(k);
  region_.reserve(region_id.size());
  for (const std::size_t i : region_id) region_.push_back(colour[i]);
  model_.reserve(model_id.size());
  for (const std::size_t i : model_id) model_.push_back(colour[i]);
}

std::size_t TermColours::classes() {
  // Counts the colours that belong to a single term; the grey class of "others" comes on top, with
  // this number as its index.
  return palette.size();
}

std::string_view TermColours::class_of(std::size_t colour) {
  return class_names[std::min(colour, palette.size())];
}

std::string_view TermColours::hex_of(std::size_t colour) {
  return colour < palette.size() ? palette[colour] : others_colour;
}

void TermColours::styles(std::string& out) const {
  // Runs one past the palette to reach the grey class. Each class sets fill for SVG shapes and
  // background for the HTML swatches, so one class name serves both.
  for (std::size_t k = 0; k <= palette.size(); ++k) {
    out += '.';
    out += class_of(k);
    out += "{fill:"sv;
    out += hex_of(k);
    out += ";background:"sv;
    out += hex_of(k);
    out += '}';
  }
  out += '\n';
}

namespace {

// The regions table sorts without a script. Each row carries its position by column in --n, --i,
// --o, --t and --d, and the checked radio input picks which of them becomes the row's flex order.
// The ~ selectors reach only later siblings, so the inputs must stand before .tbl under the same
// parent. The colour classes are not here: TermColours::styles writes them after this text.
constexpr std::string_view css = R"(
:root{--gain:#2f6db5;--loss:#e07b22;--nf:#8c8c8c;--ink:#1d1d1d;--rule:#c9c9c9}
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;color:var(--ink);background:#fff;margin:0 auto;padding:16px 24px;max-width:1180px}
h1{font-size:22px;margin:0 0 8px}
h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid var(--rule);padding-bottom:4px}
h3{font-size:15px;margin:14px 0 6px}
a{color:#1f57a0}
dl.meta{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:0}
dl.meta dt{font-weight:600}
dl.meta dd{margin:0;overflow-wrap:anywhere}
nav a{margin-right:14px}
.warn{border-left:4px solid var(--loss);background:#fff4e8;padding:4px 12px;margin:10px 0}
.warn ul{margin:4px 0;padding-left:20px}
.headline{border:1px solid var(--rule);border-left:4px solid var(--gain);background:#f7f9fc;padding:6px 12px;margin:6px 0 12px}
.headline p.run{margin:0;font-weight:600}.headline ul{margin:4px 0;padding-left:20px}
.units{border-left:4px solid var(--gain);background:#eef4fb;padding:6px 12px;margin:10px 0;font-size:13px}
.units p{margin:2px 0}
.note{color:#444;font-size:13px;margin:4px 0 8px}
.num{font-variant-numeric:tabular-nums;text-align:right;white-space:nowrap}
svg{max-width:100%;height:auto;overflow:visible}
svg text{font:11px system-ui,Helvetica,Arial,sans-serif;fill:var(--ink)}
svg text.thin{fill:#8a4b00}
svg text.lab{font-weight:600;paint-order:stroke;stroke:#fff;stroke-width:3px;stroke-linejoin:round}
.nf{fill:var(--nf)}.h{fill:transparent}.h:hover{fill:rgba(0,0,0,.06)}
.axis{stroke:#555;stroke-width:1;fill:none}.grid{stroke:#e3e3e3;stroke-width:1;fill:none}.zero{stroke:#222;stroke-width:1.2}
.dline{fill:none;stroke:#c0392b;stroke-width:1.6}
polygon{stroke:#fff;stroke-width:.4;stroke-linejoin:round}
figure{margin:0;break-inside:avoid}
figcaption{margin:4px 0}
.legend{font-size:12px;color:#333;max-width:610px}
.key{white-space:nowrap;margin-right:10px}
.sw{display:inline-block;width:11px;height:11px;vertical-align:-1px;margin-right:4px;border-radius:2px}
.rbody{display:flex;flex-wrap:wrap;gap:8px 24px;align-items:flex-start}
.rleft{width:420px;display:flex;flex-direction:column;gap:6px}
figure.tc{width:610px}.scroll{max-height:460px;overflow-y:auto}
.scroll th{position:sticky;top:0;background:#fff}figure.dc{width:420px}
.top table.mt th{text-align:left}.top table.mt th:last-child{text-align:right}
table.mt{border-collapse:collapse;font-size:12px}
table.mt td,table.mt th{padding:1px 8px;border-bottom:1px solid #eee}
table.mt th{text-align:right;font-weight:600}
table.mt th:first-child{text-align:left}
table.n td+td{font-variant-numeric:tabular-nums;text-align:right;white-space:nowrap}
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
.c1{width:72px;padding:1px 6px;white-space:nowrap}.c2{width:140px;padding:1px 6px;overflow-wrap:anywhere}
.c3,.c4,.c5{width:92px;padding:1px 6px}.c6{width:124px;padding:1px 6px}
.c3,.c4,.c5,.c6{font-variant-numeric:tabular-nums;text-align:right;white-space:nowrap}
.c7,.c8{width:218px;padding:1px 6px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#by-r:checked~.tbl label[for=by-r],#by-n:checked~.tbl label[for=by-n],#by-i:checked~.tbl label[for=by-i],#by-o:checked~.tbl label[for=by-o],#by-t:checked~.tbl label[for=by-t],#by-d:checked~.tbl label[for=by-d]{text-decoration:none;color:#000}
#by-r:checked~.tbl label[for=by-r]::after,#by-n:checked~.tbl label[for=by-n]::after,#by-i:checked~.tbl label[for=by-i]::after,#by-o:checked~.tbl label[for=by-o]::after,#by-t:checked~.tbl label[for=by-t]::after,#by-d:checked~.tbl label[for=by-d]::after{content:" \25BC"}
.sorter>input:focus-visible~.tbl .th{outline:2px solid var(--gain)}
#by-n:checked~.tbl .tr{order:var(--n)}
#by-i:checked~.tbl .tr{order:var(--i)}
#by-o:checked~.tbl .tr{order:var(--o)}
#by-t:checked~.tbl .tr{order:var(--t)}
#by-d:checked~.tbl .tr{order:var(--d)}
section.region{border-top:1px solid #eee;margin-top:14px}
section.region h3 a{font-weight:400;font-size:12px;margin-left:12px}
.nb{display:flex;flex-wrap:wrap;gap:8px 24px;align-items:flex-start;margin-top:8px}
.nb table.mt{min-width:420px}figure.lc{width:520px}.ln{fill:none;stroke-width:1.6}
.wide{overflow-x:auto;max-width:100%}figure.byrun{margin-top:8px}.wide th{max-width:160px;overflow-wrap:anywhere}
.maps{display:flex;flex-wrap:wrap;gap:10px 24px}figure.zm svg{border:1px solid var(--rule)}
.zb{fill:#fff}svg text.zl{text-anchor:middle;dominant-baseline:central;font-weight:600;paint-order:stroke;stroke:#fff}
.flowrow{display:flex;flex-wrap:wrap;gap:12px 28px;align-items:flex-start}
.top h3{margin-top:0}
details{margin:10px 0}
summary{cursor:pointer;font-weight:600}
.steps{display:flex;flex-wrap:wrap;gap:10px 28px}
@media print{
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{max-width:none;padding:0;font-size:10pt}
nav,.sorter>input{display:none}
.scroll{max-height:none;overflow:visible}
h2{break-after:avoid}
}
)";

// Steps beyond this are left out of the whole model's tables.
constexpr std::size_t most_rows = 500;

bool finite(float v) {
  return std::isfinite(v);
}

// Discrepancies of 1 % or more (and the non-finite ones) are pointed out.
bool off(float discrepancy) {
  // The finite test must be there: a comparison with nan is false, so without it a nan discrepancy
  // would pass as within 1 %.
  return !finite(discrepancy) || std::fabs(discrepancy) >= 1.0f;
}

// Where a run's whole-model discrepancy is worst: the non-finite first, then the largest.
bool worse_discrepancy(float d, float than) {
  // Strict, so that of equal values the first one met stays. Once `than` is not finite nothing
  // counts as worse, and the first non-finite value stands for good.
  return finite(than) && (!finite(d) || std::fabs(d) > std::fabs(than));
}

// "Region 3, period 1 step 2: " — the start of every value's key.
std::string key_of(const PageInput& page, int region, const PageStep& s) {
  std::string k;
  subject(k, page, region);
  k += ", "sv;
  step_name(k, s);
  // region_row relies on this ending and cuts the last blank for its tooltip's first line.
  k += ": "sv;
  return k;
}

// A figure below 1e-6 % of its budget's size (the larger of SUM IN and SUM
// OUT) is rounding, not a finding: shown as 0, its exact value in the tooltip.
void budget_figure(std::string& out, const Decimal& v, const budget::Figure& sum) {
  // 1e-6 % is the factor 1e-8 below. With sums of 2,000,000 the limit is 0.02, so a net of 0.01
  // shows as 0. With sums of zero nothing lies below the limit, and the value is shown as it is.
  const double size = std::max(std::fabs(double{sum.in}), std::fabs(double{sum.out}));
  const double x = v.value();
  if (std::isfinite(x) && std::isfinite(size) && std::fabs(x) < 1e-8 * size) {
    out += '0';
    return;
  }
  v.rounded(out);
}

// A table cell showing a figure for reading, its exact value in the tooltip.
// `what` follows the key's prefix; a discrepancy is shown as the report prints it.
void value_cell(std::string& out, std::string_view tag, std::string_view cls,
                std::string_view prefix, std::string_view what, float v, bool is_percent = false,
                bool highlight = false, const budget::Figure* sum = nullptr) {
  // prefix and what are escaped, tag and cls are not. A title reads like "Region 3, period 1 step
  // 2: SUM IN = 1.5". For the number shown, is_percent goes before sum, and sum, if given, lets
  // rounding noise appear as 0.
  out += '<';
  out += tag;
  if (!cls.empty() || highlight) {
    out += " class=\""sv;
    out += cls;
    if (highlight) out += cls.empty() ? "bad" : " bad";
    out += '"';
  }
  out += " title=\""sv;
  text(out, prefix);
  text(out, what);
  out += " = "sv;
  const Decimal x(v);
  x.exact(out);
  out += "\">"sv;
  if (is_percent) {
    percent(out, v);
  } else if (sum != nullptr) {
    budget_figure(out, x, *sum);
  } else {
    x.rounded(out);
  }
  out += "</"sv;
  out += tag;
  out += '>';
}

void step_with_time(std::string& out, const budget::TimedStep& when) {
  step_name(out, when);
  if (when.time) {
    out += " (time "sv;
    append_time(out, *when.time);
    out += ')';
  }
}

void step_with_time(std::string& out, const PageStep& s) {
  step_with_time(out, s.when);
}

// Where a discrepancy is worst over the steps: the non-finite first, then the largest.
struct Worst {
  float value = 0.0f;
  std::size_t step = 0;
  int region = whole_model;
  bool any = false;
  void take(float d, std::size_t k, int r) {
    // any lets the first value in whatever it is, even 0. After that the order is that of
    // worse_discrepancy, so the earliest of equal steps is kept.
    const bool worse = !any || (finite(value) && (!finite(d) || std::fabs(d) > std::fabs(value)));
    if (!worse) return;
    value = d;
    step = k;
    region = r;
    any = true;
  }
};

void worst_line(const PageInput& page, const Worst& w, std::string_view what, std::string& out) {
  // w must have taken a value, for its step and region are used as indices unchecked.
  // write_headline sees to it: it returns early without steps and asks region.any before the
  // region line.
  const PageStep& s = page.steps[w.step];
  out += "<li>"sv;
  out += what;
  out += ": <strong"sv;
  if (off(w.value)) out += " class=\"bad\""sv;
  out += " title=\""sv;
  text(out, key_of(page, w.region, s));
  out += "DISCREPANCY [%] = "sv;
  append_number(out, w.value);
  out += "\">"sv;
  percent(out, w.value);
  out += " %</strong>"sv;
  if (w.region != whole_model) {
    out += " in <a href=\"#r"sv;
    integer(out, page.zones[static_cast<std::size_t>(w.region)]);
    out += "\">"sv;
    subject(out, page, w.region);
    if (!name_of(page, w.region).empty()) {
      out += " ("sv;
      text(out, name_of(page, w.region));
      out += ')';
    }
    out += "</a>"sv;
  }
  out += ", "sv;
  std::string name;
  step_with_time(name, s);
  text(out, name);
  if (w.region == whole_model) out += " (<a href=\"#model\">whole model</a>)"sv;
  out += "</li>\n"sv;
}

// The answer to "is it closed?" first: the run in one sentence, the worst
// discrepancies over every step and how many steps and regions stay within 1 %.
void write_headline(const PageInput& page, std::string& out) {
  const auto& steps = page.steps;
  const std::size_t regions = page.region_count();
  out += "<div class=\"headline\" id=\"headline\"><p class=\"run\">"sv;
  integer(out, static_cast<std::int64_t>(regions));
  out += regions == 1 ? " region" : " regions";
  out += " of a grid of "sv;
  integer(out, page.grid.cells());
  out += " cells over "sv;
  integer(out, static_cast<std::int64_t>(steps.size()));
  out += steps.size() == 1 ? " step" : " steps";
  if (!steps.empty()) {
    std::string span;
    step_with_time(span, steps.front());
    if (steps.size() > 1) {
      span += " to "sv;
      step_with_time(span, steps.back());
    }
    out += " ("sv;
    text(out, span);
    out += ')';
  }
  out += ".</p>\n"sv;
  if (steps.empty()) {
    out += "</div>\n"sv;
    return;
  }
  Worst model, region;
  std::size_t model_within = 0;
  // A region stays marked once a single step puts it at 1 % or more, so the count of unmarked ones
  // below is of regions that held in all steps.
  std::vector<bool> region_off(regions, false);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const float d = page.model_sums(steps[k]).discrepancy;
    model.take(d, k, whole_model);
    if (!off(d)) ++model_within;
    // A step may hold fewer regions than the page does; those it lacks are not judged in it.
    const std::size_t n = std::min<std::size_t>(regions, steps[k].regions);
    for (std::size_t i = 0; i < n; ++i) {
      const float r = page.region_sums(steps[k], i).discrepancy;
      region.take(r, k, static_cast<int>(i));
      if (off(r)) region_off[i] = true;
    }
  }
  const auto regions_within =
      static_cast<std::size_t>(std::count(region_off.begin(), region_off.end(), false));
  out += "<ul>\n"sv;
  worst_line(page, model, "Worst discrepancy of the whole model", out);
  if (region.any) worst_line(page, region, "Worst discrepancy of a region", out);
  out += "<li>Within 1 %: "sv;
  integer(out, static_cast<std::int64_t>(model_within));
  out += " of "sv;
  integer(out, static_cast<std::int64_t>(steps.size()));
  out += steps.size() == 1 ? " step" : " steps";
  out += " for the whole model"sv;
  if (regions > 0) {
    out += "; "sv;
    integer(out, static_cast<std::int64_t>(regions_within));
    out += " of "sv;
    integer(out, static_cast<std::int64_t>(regions));
    out += regions == 1 ? " region" : " regions";
    out += steps.size() == 1 ? "" : " in every step";
  }
  out += ".</li>\n"sv;
  if (page.runs.size() > 1) {
    // The comparison calls the worse run the smaller, so min_element finds the worst one, and the
    // earlier of two equal ones. Runs without a step sort behind those that have one, as their
    // worst value was never set.
    const auto worst = std::min_element(
        page.runs.begin(), page.runs.end(), [](const PageRun& a, const PageRun& b) {
          return a.steps != 0 && (b.steps == 0 || worse_discrepancy(a.worst, b.worst));
        });
    out += "<li>"sv;
    integer(out, static_cast<std::int64_t>(page.runs.size()));
    out +=
        " runs, compared in <a href=\"#runs\">Runs</a> and in each region; the figures above "
        "are the first run's, "sv;
    text(out, page.runs.front().name);
    out += ". Worst discrepancy of the whole model over the runs: <strong"sv;
    if (off(worst->worst)) out += " class=\"bad\""sv;
    out += " title=\""sv;
    text(out, worst->name);
    out += ", "sv;
    std::string when;
    step_with_time(when, worst->worst_step);
    text(out, when);
    out += ": DISCREPANCY [%] = "sv;
    append_number(out, worst->worst);
    out += "\">"sv;
    percent(out, worst->worst);
    out += " %</strong> in "sv;
    text(out, worst->name);
    out += ".</li>\n"sv;
  }
  out += "</ul></div>\n"sv;
}

// Each run's whole-model discrepancy: the worst, and every step's while they are few.
void write_runs(const PageInput& page, std::string& out) {
  // With a single run there is nothing to compare; write_heading leaves out its links to this
  // section on the same condition.
  if (page.runs.size() < 2) return;
  out += "<section id=\"runs\">\n<h2>Runs</h2>\n<p class=\"note\">"sv;
  integer(out, static_cast<std::int64_t>(page.runs.size()));
  out +=
      " runs of one grid and zone file, in the order of the budget files. The page draws the "
      "first in full; each region compares its net by term at each run's last step. The CSV "
      "tables hold every step of every run.</p>\n"sv;
  // The column of single steps appears as soon as one run still has its list. A run whose list was
  // dropped for length then has an empty cell in it.
  const bool listed = std::any_of(page.runs.begin(), page.runs.end(),
                                  [](const PageRun& r) { return !r.discrepancies.empty(); });
  out +=
      "<div class=\"scroll\"><table class=\"mt runs\"><tr><th>Run</th><th>Steps</th>"
      "<th>Worst discrepancy (%)</th><th>At</th>"sv;
  if (listed) out += "<th>Each step (%)</th>"sv;
  out += "</tr>\n"sv;
  for (const PageRun& r : page.runs) {
    out += "<tr><td>"sv;
    text(out, r.name);
    out += "</td><td class=\"num\">"sv;
    integer(out, static_cast<std::int64_t>(r.steps));
    out += "</td>"sv;
    // A run without a step has no worst value to show. Its row still fills each column, the
    // optional last one included.
    if (r.steps == 0) {
      out += "<td></td><td>no step accounted</td>"sv;
      if (listed) out += "<td></td>"sv;
      out += "</tr>\n"sv;
      continue;
    }
    std::string key = r.name;
    key += ", "sv;
    step_name(key, r.worst_step);
    key += ": "sv;
    value_cell(out, "td", "num", key, "DISCREPANCY [%]", r.worst, true, off(r.worst));
    out += "<td>"sv;
    std::string when;
    step_with_time(when, r.worst_step);
    text(out, when);
    out += "</td>"sv;
    if (listed) {
      out += "<td>"sv;
      for (std::size_t k = 0; k < r.discrepancies.size(); ++k) {
        const PageRun::Discrepancy& d = r.discrepancies[k];
        if (k != 0) out += ' ';
        out += "<span"sv;
        if (off(d.value)) out += " class=\"bad\""sv;
        out += " title=\""sv;
        std::string name = r.name;
        name += ", "sv;
        step_name(name, d.when);
        text(out, name);
        out += ": DISCREPANCY [%] = "sv;
        append_number(out, d.value);
        out += "\">"sv;
        percent(out, d.value);
        out += "</span>"sv;
      }
      out += "</td>"sv;
    }
    out += "</tr>\n"sv;
  }
  out += "</table></div>\n</section>\n"sv;
}

// Runs beyond this many are left out of each region's table of runs (the CSV
// tables hold them).
constexpr std::size_t most_run_columns = 12;

// A region's net by term, run beside run, at each run's last step.
void write_region_runs(const PageInput& page, const TermColours& colours,
                       const std::vector<std::vector<std::int32_t>>& positions, int region,
                       std::string& out) {
  // Puts the runs side by side for one region. The columns stop at most_run_columns, and the rows
  // are the terms with a net other than zero in at least one run shown. The first run's values
  // come from page.regions, the others' from the nets each run kept of its last step.
  if (page.runs.size() < 2) return;
  const auto i = static_cast<std::size_t>(region);
  const std::int32_t zone = page.zones[i];
  const std::size_t shown = std::min(page.runs.size(), most_run_columns);
  const PageBlock& first = page.regions[i];
  // A run's net of a term (the first run's from the selected step's block);
  // nullopt when the run has no such region.
  const auto net = [&](std::size_t r, std::uint32_t term) -> std::optional<float> {
    if (r == 0) return first.row(term).net;
    const PageRun& run = page.runs[r];
    // The binary search needs run.zones in ascending order. A zone missing from a run is shown as
    // a dash, which is not the same as a net of 0.
    const auto at = std::lower_bound(run.zones.begin(), run.zones.end(), zone);
    if (at == run.zones.end() || *at != zone) return std::nullopt;
    // nets holds a row per region: one net for each of the run's terms and then the region's sum.
    // With 3 terms a row is 4 wide, so the region at k = 2 starts at 8 and its sum is at 11.
    const std::size_t width = run.terms.size() + 1;
    const auto k = static_cast<std::size_t>(at - run.zones.begin());
    if ((k + 1) * width > run.nets.size()) return std::nullopt;
    // The largest 32-bit number stands for the sum row instead of a term, here and in the row
    // function below.
    if (term == std::uint32_t(-1)) return run.nets[k * width + run.terms.size()];
    // positions turns the page's term number into the term's place in this run. A term the run
    // does not have is -1 there and counts as a net of 0.
    const std::int32_t j = term < positions[r].size() ? positions[r][term] : -1;
    return j < 0 ? 0.0f : run.nets[k * width + static_cast<std::size_t>(j)];
  };
  std::vector<std::uint32_t> terms;
  for (std::size_t k = 0; k < first.rows.size() && k < first.terms.size(); ++k) {
    // A nan differs from 0 too, so a term with a broken net is listed and not hidden.
    if (first.rows[k].net != 0.0f) terms.push_back(first.terms[k]);
  }
  for (std::size_t r = 1; r < shown; ++r) {
    for (const std::uint32_t t : page.runs[r].terms) {
      const std::optional<float> v = net(r, t);
      if (v && *v != 0.0f) terms.push_back(t);
    }
  }
  // Several runs add the same term, so the list is sorted and cut to one of each; the rows then
  // follow the page's numbering of the terms.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  out += "<figure class=\"byrun\"><figcaption>Net (IN minus OUT) by term at each run's last step"sv;
  if (shown < page.runs.size()) {
    out += ", the first "sv;
    integer(out, static_cast<std::int64_t>(shown));
    out += " of "sv;
    integer(out, static_cast<std::int64_t>(page.runs.size()));
    out += " runs (the CSV tables hold every run)"sv;
  }
  out += ", in L^3/T</figcaption><div class=\"wide\"><table class=\"mt n\"><tr><th>Term</th>"sv;
  for (std::size_t r = 0; r < shown; ++r) {
    out += "<th>"sv;
    text(out, page.runs[r].name);
    out += "</th>"sv;
  }
  out += "</tr>\n"sv;
  std::string key;
  subject(key, page, region);
  key += ", "sv;
  const auto row = [&](std::uint32_t term, std::string_view label, std::string_view cls) {
    out += "<tr><td>"sv;
    swatch_label(out, cls, label);
    out += "</td>"sv;
    for (std::size_t r = 0; r < shown; ++r) {
      // The first run's sum is not among the rows that net() searches, where it would come back as
      // an empty figure, so it is taken from the block's sum.
      const std::optional<float> v =
          r == 0 && term == std::uint32_t(-1) ? std::optional<float>(first.sum.net) : net(r, term);
      if (!v) {
        out += "<td>\xE2\x80\x94</td>"sv;
        continue;
      }
      std::string what = page.runs[r].name;
      what += ", "sv;
      // The runs may end at different steps, so each column's tooltip names its own: the first
      // run's is the page's selected step, the others' the last step they were given.
      step_name(what, r == 0 ? page.steps.back().when : page.runs[r].last);
      what += ": "sv;
      what += label;
      what += term == std::uint32_t(-1) ? "" : " IN-OUT";
      value_cell(out, "td", "", key, what, *v);
    }
    out += "</tr>\n"sv;
  };
  for (const std::uint32_t t : terms) {
    row(t, page.region_terms[t], TermColours::class_of(colours.region_colour(t)));
  }
  row(std::uint32_t(-1), "SUM IN-OUT", {});
  out += "</table></div></figure>\n"sv;
}

void write_heading(const PageInput& page, std::string& out) {
  out += "<header>\n<h1>KEDUZA water budget</h1>\n"sv;
  write_headline(page, out);
  out += "<dl class=\"meta\">\n<dt>Zone file</dt><dd>"sv;
  text(out, page.zone_file);
  out += "</dd>\n<dt>Budget file</dt><dd>"sv;
  text(out, page.budget_file);
  if (page.runs.size() > 1) {
    out += " (the run "sv;
    text(out, page.runs.front().name);
    out += ", drawn in full); <a href=\"#runs\">"sv;
    integer(out, static_cast<std::int64_t>(page.runs.size()));
    out += " runs</a> in all"sv;
  }
  out += "</dd>\n<dt>Grid</dt><dd>"sv;
  integer(out, page.grid.nlay);
  out += " layers \xC3\x97 "sv;
  integer(out, page.grid.nrow);
  out += " rows \xC3\x97 "sv;
  integer(out, page.grid.ncol);
  out += " columns ("sv;
  integer(out, page.grid.cells());
  out += " cells)</dd>\n<dt>Regions</dt><dd>"sv;
  integer(out, static_cast<std::int64_t>(page.region_count()));
  out += "</dd>\n<dt>Steps</dt><dd>"sv;
  const auto& steps = page.steps;
  if (steps.empty()) out += "none"sv;
  if (steps.size() <= 12) {
    for (std::size_t n = 0; n < steps.size(); ++n) {
      if (n != 0) out += "; "sv;
      step_with_time(out, steps[n]);
    }
  } else {
    integer(out, static_cast<std::int64_t>(steps.size()));
    out += " steps, from "sv;
    step_with_time(out, steps.front());
    out += " to "sv;
    step_with_time(out, steps.back());
  }
  if (steps.size() > 1) {
    out += "</dd>\n<dt>Selected step</dt><dd>"sv;
    step_with_time(out, steps.back());
    out += ", the last: the region table, the regions' budgets by term and the flow map show it"sv;
  }
  out += "</dd>\n</dl>\n"sv;
  if (!page.warnings.empty()) {
    out += "<div class=\"warn\"><strong>Warnings of the run</strong>\n<ul>\n"sv;
    for (const auto& w : page.warnings) {
      out += "<li>"sv;
      text(out, w);
      out += "</li>\n"sv;
    }
    out += "</ul></div>\n"sv;
  }
  out +=
      "<div class=\"units\"><p><strong>Units and signs.</strong> Rates are in the model's units of "
      "volume per time (L^3/T), as the budget file holds them. IN is water entering a region (or "
      "the model), OUT water leaving it; net is IN minus OUT.</p><p>STORAGE: IN is water released "
      "from storage into the flow, OUT water taken into storage. Exchanges (HORIZ. EXCHANGE, "
      "EXCHANGE (UPPER), EXCHANGE (LOWER)): IN is water from neighbouring regions, OUT water to "
      "them. Discrepancy: IN minus OUT over their mean, in percent; 1 % or more is marked "
      "\xE2\x9A\xA0.</p><p>Figures are rounded to 4 significant digits; hover one for its exact "
      "value.</p></div>\n"sv;
  out += "<nav>"sv;
  if (page.runs.size() > 1) out += "<a href=\"#runs\">Runs</a>"sv;
  out += "<a href=\"#regions\">Regions</a>"sv;
  // The link is written only when there are steps and regions, as without them the section it
  // leads to is left out.
  if (page.region_count() > 0 && !steps.empty())
    out += "<a href=\"#region-budgets\">Each region</a>"sv;
  out +=
      "<a href=\"#zones\">Zones</a><a href=\"#flows\">Flows between regions</a><a "
      "href=\"#model\">Whole model</a></nav>\n"sv;
  out += "</header>\n"sv;
}

// Position of each region (0-based) when the rows are sorted by their keys,
// smaller first, equal keys in region order: keys and regions as one number
// each, so that sorting many regions is a sort of integers.
std::vector<int> ranks(const std::vector<std::uint32_t>& keys) {
  // The key sits in the upper 32 bits and the region's index in the lower, so equal keys fall into
  // region order by themselves. Keys 5, 2, 5 sort as regions 1, 0, 2, and the ranks come out as 1,
  // 0, 2. The index must fit 32 bits.
  std::vector<std::uint64_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = std::uint64_t{keys[i]} << 32 | i;
  std::sort(order.begin(), order.end());
  std::vector<int> rank(order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    rank[static_cast<std::size_t>(order[k] & 0xFFFFFFFFu)] = static_cast<int>(k);
  return rank;
}

// A float's bits as an unsigned number in the float's order (0 and -0 alike).
std::uint32_t in_order(float v) {
  // Positive floats already sort by their bits and need only the top bit set to lie above the
  // negative ones; for negative floats the bits grow with the size, so they are inverted. 1.0
  // (3F800000) becomes BF800000, and -1.0 (BF800000) becomes 407FFFFF.
  const auto u = std::bit_cast<std::uint32_t>(v == 0.0f ? 0.0f : v);
  return (u & 0x80000000u) != 0 ? ~u : u | 0x80000000u;
}

// Sort keys: larger first, NaN after every number.
std::uint32_t larger_first(float v) {
  // Even minus infinity gets a key of FF800000, so the highest key is free for nan.
  return std::isnan(v) ? 0xFFFFFFFFu : ~in_order(v);
}

// Sort keys of discrepancies: the non-finite first, then the largest in size.
std::uint32_t worst_first(float d) {
  // 0 is kept for the non-finite values. The key of a size is at least 80000000, so its complement
  // is at most 7FFFFFFF and adding 1 cannot wrap round to 0.
  return finite(d) ? 1 + ~in_order(std::fabs(d)) : 0;
}

// The row with the largest finite IN (or OUT) above zero; none: npos.
std::size_t largest_row(const PageBlock& v, bool in) {
  // Of equal rows the first stays, as the comparison is strict. Rows that are not finite are
  // passed over, so a nan cannot become the largest and block all later comparisons.
  std::size_t best = std::string_view::npos;
  for (std::size_t k = 0; k < v.rows.size(); ++k) {
    const float x = in ? v.rows[k].in : v.rows[k].out;
    if (!finite(x) || x <= 0.0f) continue;
    if (best == std::string_view::npos || x > (in ? v.rows[best].in : v.rows[best].out)) best = k;
  }
  return best;
}

int region_count(const PageInput& page) {
  // The regions tables index both page.zones and page.regions, so the smaller of the two sizes is
  // the bound that holds for both. Without a step there is no selected step to show.
  if (page.steps.empty()) return 0;
  return static_cast<int>(std::min(page.region_count(), page.regions.size()));
}

// The sort orders of the regions table: each region's position by every column.
struct RegionOrder {
  // Indexed by region, each entry a 0-based position. Sorting by region number needs no vector,
  // since the rows are written in that order.
  std::vector<int> name, in, out, net, discrepancy;
};

// Region u's row of the regions table.
void region_row(const PageInput& page, const TermColours& colours, const RegionOrder& order,
                std::size_t u, std::string& out) {
  const int i = static_cast<int>(u);
  const PageStep& s = page.steps.back();
  const PageBlock& v = page.regions[u];
  const std::string key = key_of(page, i, s);
  const std::int32_t zone = page.zones[u];
  const float d = v.discrepancy;
  const std::size_t largest[] = {largest_row(v, true), largest_row(v, false)};
  const Decimal sum_in(v.sum.in), sum_out(v.sum.out), sum_net(v.sum.net);
  const Decimal flows[] = {
      Decimal(largest[0] == std::string_view::npos ? 0.0f : v.rows[largest[0]].in),
      Decimal(largest[1] == std::string_view::npos ? 0.0f : v.rows[largest[1]].out)};
  // One tooltip for the row, its exact values a line each: the key's prefix once.
  out += "<div class=\"tr\" role=\"row\" title=\""sv;
  // key_of ends in a colon and a blank; the blank is cut because a line break follows.
  text(out, std::string_view(key).substr(0, key.size() - 1));  // "Region 3, period 1 step 2:"
  const auto exact = [&](std::string_view what, std::string_view side, const Decimal& x) {
    // The line break is a character reference because an XML parser turns a raw newline inside an
    // attribute into a blank.
    out += "&#10;"sv;
    text(out, what);
    out += side;
    out += " = "sv;
    x.exact(out);
  };
  exact("SUM IN", "", sum_in);
  exact("SUM OUT", "", sum_out);
  exact("SUM IN-OUT", "", sum_net);
  exact("DISCREPANCY [%]", "", Decimal(d));
  for (const bool in : {true, false}) {
    const std::size_t k = largest[in ? 0 : 1];
    if (k == std::string_view::npos) continue;
    exact(page.region_terms[v.terms[k]], in ? " IN" : " OUT", flows[in ? 0 : 1]);
  }
  out += "\" style=\"--n:"sv;
  integer(out, order.name[u]);
  out += ";--i:"sv;
  integer(out, order.in[u]);
  out += ";--o:"sv;
  integer(out, order.out[u]);
  out += ";--t:"sv;
  integer(out, order.net[u]);
  out += ";--d:"sv;
  integer(out, order.discrepancy[u]);
  out += "\"><span class=\"c1\" role=\"cell\"><a href=\"#r"sv;
  integer(out, zone);
  out += "\">"sv;
  integer(out, zone);
  out += "</a></span><span class=\"c2\" role=\"cell\">"sv;
  text(out, name_of(page, i));
  out += "</span><span class=\"c3\" role=\"cell\">"sv;
  sum_in.rounded(out);
  out += "</span><span class=\"c4\" role=\"cell\">"sv;
  sum_out.rounded(out);
  out += "</span><span class=\"c5\" role=\"cell\">"sv;
  // The net is the small difference of two sums, so noise far below them shows as 0 here while the
  // tooltip keeps the exact value.
  budget_figure(out, sum_net, v.sum);
  out += off(d) ? "</span><span class=\"c6 bad\" role=\"cell\">"
                : "</span><span class=\"c6\" role=\"cell\">";
  percent(out, d);
  out += "</span>"sv;
  for (const bool in : {true, false}) {
    const std::size_t k = largest[in ? 0 : 1];
    out += in ? "<span class=\"c7\" role=\"cell\">" : "<span class=\"c8\" role=\"cell\">";
    if (k != std::string_view::npos) {
      const std::string_view label = page.region_terms[v.terms[k]];
      swatch_label(out, TermColours::class_of(colours.region_colour(v.terms[k])), label);
      out += ' ';
      flows[in ? 0 : 1].rounded(out);
    }
    out += "</span>"sv;
  }
  out += "</div>\n"sv;
}

void write_regions(const PageInput& page, const TermColours& colours, Writing& w) {
  std::string& out = w.out;
  out += "<section id=\"regions\">\n<h2>Regions</h2>\n"sv;
  const int n = region_count(page);
  if (n <= 0) {
    out += "<p>No regions: the zone file holds no positive zone number"sv;
    if (page.steps.empty()) out += ", or no step was accounted"sv;
    out += ".</p>\n</section>\n"sv;
    return;
  }
  const PageStep& s = page.steps.back();
  out += "<p class=\"note\">"sv;
  if (page.steps.size() > 1) {
    out += "The selected step, "sv;
    std::string name;
    step_name(name, s);
    text(out, name);
    out += ". "sv;
  }
  out +=
      "Each region over all layers, in L^3/T. Click a column heading to sort; click a region for "
      "its budget by term"sv;
  if (page.steps.size() > 1) out += " and its terms over time"sv;
  out += ".</p>\n"sv;

  const auto u_n = static_cast<std::size_t>(n);
  RegionOrder order;
  std::vector<std::uint32_t> key_in(u_n), key_out(u_n), key_net(u_n), key_disc(u_n);
  for (std::size_t i = 0; i < u_n; ++i) {
    const PageBlock& b = page.regions[i];
    key_in[i] = larger_first(b.sum.in);
    key_out[i] = larger_first(b.sum.out);
    key_net[i] = larger_first(b.sum.net);
    key_disc[i] = worst_first(b.discrepancy);
  }
  order.in = ranks(key_in);
  order.out = ranks(key_out);
  order.net = ranks(key_net);
  order.discrepancy = ranks(key_disc);
  // Named regions first, by name; then the others in region order.
  std::vector<std::uint32_t> named;
  for (std::size_t i = 0; i < u_n; ++i) {
    if (!name_of(page, static_cast<int>(i)).empty()) named.push_back(static_cast<std::uint32_t>(i));
  }
  // Stable, so that regions with the same name stay in region order.
  std::stable_sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) {
    return name_of(page, static_cast<int>(a)) < name_of(page, static_cast<int>(b));
  });
  // Regions without a name all get the key one past the last named one, and ranks() puts them
  // behind in region order. With the names B, none, A the sorted list is 2, 0 and the keys are 1,
  // 2, 0.
  std::vector<std::uint32_t> by_name(u_n, static_cast<std::uint32_t>(named.size()));
  for (std::size_t k = 0; k < named.size(); ++k) by_name[named[k]] = static_cast<std::uint32_t>(k);
  order.name = ranks(by_name);

  // The ids of these inputs are the ones the style sheet's sort rules ask for, so a new column
  // needs an input here, a rule there and a position in each row. by-r is checked and has no such
  // rule, which leaves the rows in the order written.
  out +=
      "<div class=\"sorter\">\n<input type=\"radio\" name=\"sort\" id=\"by-r\" "
      "checked=\"checked\"/><input type=\"radio\" name=\"sort\" id=\"by-n\"/><input type=\"radio\" "
      "name=\"sort\" id=\"by-i\"/><input type=\"radio\" name=\"sort\" id=\"by-o\"/><input "
      "type=\"radio\" name=\"sort\" id=\"by-t\"/><input type=\"radio\" name=\"sort\" "
      "id=\"by-d\"/>\n<div class=\"tbl\" role=\"table\">\n"
      "<div class=\"th\" role=\"row\"><span class=\"c1\" role=\"columnheader\"><label "
      "for=\"by-r\">Region</label></span><span class=\"c2\" role=\"columnheader\"><label "
      "for=\"by-n\">Name</label></span><span class=\"c3\" role=\"columnheader\"><label "
      "for=\"by-i\">IN</label></span><span class=\"c4\" role=\"columnheader\"><label "
      "for=\"by-o\">OUT</label></span><span class=\"c5\" role=\"columnheader\"><label "
      "for=\"by-t\">Net</label></span><span class=\"c6\" role=\"columnheader\"><label "
      "for=\"by-d\">Discrepancy (%)</label></span><span class=\"c7\" "
      "role=\"columnheader\">Largest inflow</span><span class=\"c8\" "
      "role=\"columnheader\">Largest outflow</span></div>\n<div class=\"rows\">\n"sv;
  // region_row writes to the string it is handed and not to w.out, and only reads what is captured
  // here, so no row depends on another having been made.
  w.each_region(u_n,
                [&](std::size_t u, std::string& row) { region_row(page, colours, order, u, row); });
  out += "</div>\n</div>\n</div>\n</section>\n"sv;
}

// A block by term: a row per term that is not zero, the sums and the discrepancy;
// `names` are the terms the block's rows number.
void term_table(const PageInput& page, const TermColours& colours, const PageBlock& v, bool model,
                const std::string& key, std::string& out) {
  const std::vector<std::string>& names = model ? page.model_terms : page.region_terms;
  out += "<table class=\"mt n\"><tr><th>Term</th><th>IN</th><th>OUT</th><th>IN-OUT</th></tr>\n"sv;
  // One tooltip per row, with the row's exact values.
  const auto cells = [&](std::string_view name, std::string_view cls, float in, float outv,
                         float net) {
    out += "<tr title=\""sv;
    text(out, key);
    text(out, name);
    const std::pair<std::string_view, Decimal> values[] = {
        {"IN", Decimal(in)}, {"OUT", Decimal(outv)}, {"IN-OUT", Decimal(net)}};
    for (const auto& [what, x] : values) {
      out += "&#10;"sv;
      out += what;
      out += " = "sv;
      x.exact(out);
    }
    out += "\"><td>"sv;
    swatch_label(out, cls, name);
    out += "</td>"sv;
    for (const auto& [what, x] : values) {
      out += "<td>"sv;
      budget_figure(out, x, v.sum);
      out += "</td>"sv;
    }
    out += "</tr>\n"sv;
  };
  std::size_t hidden = 0;
  for (std::size_t k = 0; k < v.rows.size(); ++k) {
    const budget::Figure& row = v.rows[k];
    // Left out only when both sides are zero. A nan is not equal to 0, so a broken row stays
    // visible; the rows skipped are counted for the note under the table.
    if (row.in == 0.0f && row.out == 0.0f) {
      ++hidden;
      continue;
    }
    const std::string_view name = names[v.terms[k]];
    const std::uint32_t t = v.terms[k];
    cells(name, TermColours::class_of(model ? colours.model_colour(t) : colours.region_colour(t)),
          row.in, row.out, row.net);
  }
  cells("SUM", {}, v.sum.in, v.sum.out, v.sum.net);
  out += "<tr><td>DISCREPANCY (%)</td>"sv;
  const float d = v.discrepancy;
  value_cell(out, "td", "", key, "DISCREPANCY [%]", d, true, off(d));
  out += "<td></td><td></td></tr>\n</table>\n"sv;
  if (hidden > 0) {
    out += "<p class=\"note\">"sv;
    integer(out, static_cast<std::int64_t>(hidden));
    out +=
        hidden == 1 ? " term is zero and left out.</p>\n" : " terms are zero and left out.</p>\n";
  }
}

// Each run's position of every page term in its last step's terms (-1: none).
using RunPositions = std::vector<std::vector<std::int32_t>>;

// Region i's section: its budget by term, its charts over time and its flows.
void region_section(const PageInput& page, const TermColours& colours, const Across& x,
                    const Neighbours& neighbours, const RunPositions& positions, int i,
                    std::string& out) {
  const PageStep& s = page.steps.back();
  const std::int32_t zone = page.zones[static_cast<std::size_t>(i)];
  out += "<section class=\"region\" id=\"r"sv;
  // The id is r and the zone number; the links in the regions table and the headline are built the
  // same way, so the two must change together.
  integer(out, zone);
  out += "\"><h3>Region "sv;
  integer(out, zone);
  if (!name_of(page, i).empty()) {
    out += " \xE2\x80\x94 "sv;
    text(out, name_of(page, i));
  }
  out += "<a href=\"#regions\">\xE2\x86\x91 table</a></h3>\n"sv;
  out += "<div class=\"rbody\"><div class=\"rleft\">"sv;
  // page.regions holds the blocks of the last step added, which is why the key names that step.
  term_table(page, colours, page.regions[static_cast<std::size_t>(i)], false, key_of(page, i, s),
             out);
  write_discrepancy_chart(page, x, i, out);
  out += "</div>"sv;
  write_term_chart(page, colours, x, i, false, out);
  write_term_chart(page, colours, x, i, true, out);
  out += "</div>"sv;
  write_region_flows(page, neighbours, x, i, out);
  write_region_runs(page, colours, positions, i, out);
  out += "</section>\n"sv;
}

void write_region_sections(const PageInput& page, const TermColours& colours, const Across& x,
                           Writing& w) {
  std::string& out = w.out;
  const int n = region_count(page);
  if (n <= 0) return;
  const Neighbours neighbours = neighbours_of(page);
  const PageStep& s = page.steps.back();
  RunPositions positions(page.runs.size());
  // Starts at 1, as the first run is read from page.regions by term number. Runs past
  // most_run_columns get no column, so their entry stays empty.
  for (std::size_t r = 1; r < page.runs.size() && r < most_run_columns; ++r) {
    positions[r].assign(page.region_terms.size(), -1);
    const std::vector<std::uint32_t>& terms = page.runs[r].terms;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      // Inverts the run's list of terms. With five page terms and a run that has terms 3 and 0 in
      // this order, positions is 1, -1, -1, 0, -1. Built once here, it saves a search for each
      // cell of each region.
      if (terms[j] < positions[r].size()) positions[r][terms[j]] = static_cast<std::int32_t>(j);
    }
  }
  out +=
      "<section id=\"region-budgets\">\n<h2>Each region</h2>\n<p class=\"note\">The budget by "
      "term of the selected step, "sv;
  std::string name;
  step_name(name, s);
  text(out, name);
  if (page.steps.size() > 1) {
    out +=
        "; then IN (above the zero line) and OUT (below) by term over every step, stacked, "
        "and the discrepancy on its own scale"sv;
    if (page.no_volumes.empty()) {
      out +=
          "; the volumes to date (L^3, the CSV tables' total_in and total_out) by term, IN "
          "above and OUT below"sv;
    }
    out +=
        "; below, the exchange with each neighbouring region (and the outside) at the selected "
        "step and its net over time"sv;
    const std::size_t points = std::min(page.steps.size(), most_points);
    if (points * (page.region_count() + 1) <= hover_points) {
      out += ". Hover a chart for the numbers of a step"sv;
    } else {
      out +=
          ". The numbers of every step are in the CSV tables (--csv); with this many regions "
          "and steps the charts carry none, to keep the page small"sv;
    }
  }
  out += ".</p>\n"sv;
  if (page.steps.size() > 1 && !page.no_volumes.empty()) {
    out += "<p class=\"note\">No chart of the volumes to date: "sv;
    text(out, page.no_volumes);
    out += ".</p>\n"sv;
  }
  w.each_region(static_cast<std::size_t>(n), [&](std::size_t i, std::string& section) {
    region_section(page, colours, x, neighbours, positions, static_cast<int>(i), section);
  });
  out += "</section>\n"sv;
}

// The steps the whole model's tables list: every one, or past most_rows those
// with the largest discrepancies (the non-finite first), in file order.
std::vector<std::size_t> listed_steps(const PageInput& page) {
  const std::vector<PageStep>& steps = page.steps;
  std::vector<std::size_t> k(steps.size());
  std::iota(k.begin(), k.end(), std::size_t{0});
  if (k.size() <= most_rows) return k;
  std::vector<float> disc;
  disc.reserve(steps.size());
  for (const PageStep& s : steps) disc.push_back(page.model_sums(s).discrepancy);
  // The sort needs a strict order, which nan cannot give, so non-finite values are told from
  // finite ones first and then go by index. Equal sizes go by index too, which makes the choice of
  // steps repeatable.
  const auto worse = [&](std::size_t a, std::size_t b) {
    const float da = disc[a], db = disc[b];
    if (finite(da) != finite(db)) return !finite(da);
    if (!finite(da)) return a < b;
    if (std::fabs(da) != std::fabs(db)) return std::fabs(da) > std::fabs(db);
    return a < b;
  };
  // First picks the steps by discrepancy, then sorts the chosen indices again so that the table
  // runs in file order.
  std::partial_sort(k.begin(), k.begin() + most_rows, k.end(), worse);
  k.resize(most_rows);
  std::sort(k.begin(), k.end());
  return k;
}

void write_model(const PageInput& page, const TermColours& colours, const Across& x,
                 std::string& out) {
  // Takes one of three shapes: a sentence when there is no step, a single table by term for one
  // step, and otherwise a list of steps with charts beside it and the tables by term folded away
  // below.
  out += "<section id=\"model\">\n<h2>Whole model</h2>\n"sv;
  const auto& steps = page.steps;
  if (steps.empty()) {
    out += "<p>No step was accounted.</p>\n</section>\n"sv;
    return;
  }
  if (steps.size() == 1) {
    out += "<p class=\"note\">"sv;
    std::string name;
    step_with_time(name, steps[0]);
    // The text begins with the lower-case "period" of step_name, so this makes the sentence start
    // with a capital. It depends on that wording.
    name[0] = 'P';
    text(out, name);
    out += ", in L^3/T.</p>\n"sv;
    term_table(page, colours, page.model(steps[0]), true, key_of(page, whole_model, steps[0]), out);
    out += "</section>\n"sv;
    return;
  }
  const std::vector<std::size_t> listed = listed_steps(page);
  out += "<p class=\"note\">"sv;
  if (listed.size() < steps.size()) {
    out += "The "sv;
    integer(out, static_cast<std::int64_t>(listed.size()));
    out += " steps with the largest discrepancies of "sv;
    integer(out, static_cast<std::int64_t>(steps.size()));
    out += ", in file order (the CSV table has every step); the charts show every step. "sv;
  }
  out += "IN, OUT and discrepancy of each step; IN and OUT by term over time beside it.</p>\n"sv;
  out +=
      "<div class=\"rbody\"><div class=\"rleft\"><div class=\"scroll\"><table "
      "class=\"mt\"><tr><th>Step</th>"sv;
  // The time column is there as soon as one step has a time; a step without one gets an empty
  // cell, so that the columns stay in line.
  const bool timed = std::any_of(steps.begin(), steps.end(),
                                 [](const PageStep& s) { return s.when.time.has_value(); });
  if (timed) out += "<th>Time</th>"sv;
  out += "<th>IN</th><th>OUT</th><th>Discrepancy (%)</th></tr>\n"sv;
  for (const std::size_t k : listed) {
    const PageStep& s = steps[k];
    const std::string key = key_of(page, whole_model, s);
    out += "<tr><td>"sv;
    step_name(out, s);
    out += "</td>"sv;
    if (timed) {
      out += "<td class=\"num\">"sv;
      if (s.when.time) append_time(out, *s.when.time);
      out += "</td>"sv;
    }
    const StepSums m = page.model_sums(s);
    value_cell(out, "td", "num", key, "SUM IN", m.in);
    value_cell(out, "td", "num", key, "SUM OUT", m.out);
    const float d = m.discrepancy;
    value_cell(out, "td", "num", key, "DISCREPANCY [%]", d, true, off(d));
    out += "</tr>\n"sv;
  }
  out += "</table></div>\n"sv;
  write_discrepancy_chart(page, x, whole_model, out);
  out += "</div>"sv;
  write_term_chart(page, colours, x, whole_model, false, out);
  out += "</div>\n"sv;
  out += "<details><summary>Each step by term ("sv;
  integer(out, static_cast<std::int64_t>(listed.size()));
  out += listed.size() == 1 ? " step)" : " steps)";
  out += "</summary>\n<div class=\"steps\">\n"sv;
  for (const std::size_t k : listed) {
    const PageStep& s = steps[k];
    out += "<figure><figcaption>"sv;
    std::string name;
    step_with_time(name, s);
    name[0] = 'P';
    text(out, name);
    out += "</figcaption>\n"sv;
    term_table(page, colours, page.model(s), true, key_of(page, whole_model, s), out);
    out += "</figure>\n"sv;
  }
  out += "</div>\n</details>\n</section>\n"sv;
}

}  // namespace
}  // namespace page

budget::Figure PageBlock::row(std::uint32_t term) const {
  // terms and rows run in parallel, and the shorter one sets the end. A term the block does not
  // have gives an empty figure, so the caller cannot tell it from a row of that content.
  for (std::size_t k = 0; k < terms.size() && k < rows.size(); ++k) {
    if (terms[k] == term) return rows[k];
  }
  return {};
}

namespace {

// Where a step's figures start: region n's, or (n = regions) the whole model's.
std::size_t figures_at(const PageStep& s, std::size_t width, std::size_t n) {
  // A step's figures lie in one array. Each region has its INs by term, its OUTs by term, then sum
  // in, sum out and discrepancy; behind the last region stand the model's rows. With 4 terms a
  // region takes 11 floats, so region 2 starts at 22, its OUTs at 26 and its sums at 30. An n past
  // the regions is clamped to the model's start, so callers must check n themselves.
  return std::min<std::size_t>(n, s.regions) * (2 * width + 3);
}

}  // namespace

std::span<const std::uint32_t> PageInput::region_terms_of(const PageStep& s) const {
  // A list number out of range gives no terms, hence a width of 0. The span points into term_lists
  // and is valid until a list is added.
  if (s.region_terms >= term_lists.size()) return {};
  return term_lists[s.region_terms];
}

// Takes the page's number of a term and searches the step's list for it; term_at takes the place
// in that list and needs no search. A region or term the step does not have reads as 0.
float PageInput::term(const PageStep& s, std::size_t n, std::uint32_t page_term,
                      bool inflow) const {
  const std::span<const std::uint32_t> terms = region_terms_of(s);
  if (n >= s.regions) return 0.0f;
  const std::size_t width = terms.size();
  for (std::size_t j = 0; j < width; ++j) {
    if (terms[j] != page_term) continue;
    const std::size_t at = figures_at(s, width, n) + (inflow ? j : width + j);
    return at < s.figures.size() ? s.figures[at] : 0.0f;
  }
  return 0.0f;
}

// Both checks must come before the offset is used: a j past the width would land in the OUTs, the
// sums or the next region, still inside the array.
float PageInput::term_at(const PageStep& s, std::size_t n, std::size_t j, bool inflow) const {
  const std::size_t width = region_terms_of(s).size();
  if (n >= s.regions || j >= width) return 0.0f;
  const std::size_t at = figures_at(s, width, n) + (inflow ? j : width + j);
  return at < s.figures.size() ? s.figures[at] : 0.0f;
}

float PageInput::total_at(const PageStep& s, std::size_t n, std::size_t j, bool inflow) const {
  const std::size_t width = region_terms_of(s).size();
  // The totals carry no sums, so a region takes 2 * width floats here and not 2 * width + 3. The
  // array is empty when the volumes to date are not known, and the value is then 0.
  const std::size_t at = n * 2 * width + (inflow ? j : width + j);
  return n < s.regions && j < width && at < s.totals.size() ? s.totals[at] : 0.0f;
}

StepSums PageInput::region_sums(const PageStep& s, std::size_t n) const {
  const std::size_t width = region_terms_of(s).size();
  // The three sums follow the INs and OUTs. The region's net is not stored for a step; for the
  // selected step page.regions has it.
  const std::size_t at = figures_at(s, width, n) + 2 * width;
  if (n >= s.regions || at + 3 > s.figures.size()) return {};
  return {s.figures[at], s.figures[at + 1], s.figures[at + 2]};
}

PageBlock PageInput::model(const PageStep& s) const {
  PageBlock b;
  if (s.model_terms < term_lists.size()) b.terms = term_lists[s.model_terms];
  const std::size_t at = figures_at(s, region_terms_of(s).size(), s.regions);
  // The block needs three floats a term and four for the sums and the discrepancy. If they are not
  // all there the terms are dropped as well, so that no term is left without a row.
  if (at + 3 * b.terms.size() + 4 > s.figures.size()) {
    b.terms.clear();
    return b;
  }
  const float* f = s.figures.data() + at;
  // f moves on by a row each turn and so points at the sums when the loop ends. The two lines
  // after it depend on that.
  for (std::size_t j = 0; j < b.terms.size(); ++j, f += 3) b.rows.push_back({f[0], f[1], f[2]});
  b.sum = {f[0], f[1], f[2]};
  b.discrepancy = f[3];
  return b;
}

budget::Figure PageInput::model_row(const PageStep& s, std::uint32_t page_term) const {
  if (s.model_terms >= term_lists.size()) return {};
  const std::vector<std::uint32_t>& terms = term_lists[s.model_terms];
  const std::size_t at = figures_at(s, region_terms_of(s).size(), s.regions);
  for (std::size_t j = 0; j < terms.size(); ++j) {
    if (terms[j] != page_term) continue;
    // The check covers just the row asked for, so that f[0] to f[2] lie inside the figures.
    if (at + 3 * j + 3 > s.figures.size()) return {};
    const float* f = s.figures.data() + at + 3 * j;
    return {f[0], f[1], f[2]};
  }
  return {};
}

budget::Figure PageInput::model_row_at(const PageStep& s, std::size_t j) const {
  if (s.model_terms >= term_lists.size() || j >= term_lists[s.model_terms].size()) return {};
  const std::size_t at = figures_at(s, region_terms_of(s).size(), s.regions) + 3 * j;
  if (at + 3 > s.figures.size()) return {};
  const float* f = s.figures.data() + at;
  return {f[0], f[1], f[2]};
}

StepSums PageInput::model_sums(const PageStep& s) const {
  const std::size_t rows = s.model_terms < term_lists.size() ? term_lists[s.model_terms].size() : 0;
  const std::size_t at = figures_at(s, region_terms_of(s).size(), s.regions) + 3 * rows;
  if (at + 4 > s.figures.size()) return {};
  // The model's four closing figures are in, out, net and discrepancy; the net at at + 2 is
  // skipped.
  return {s.figures[at], s.figures[at + 1], s.figures[at + 3]};
}

std::size_t PageInput::slot_of(std::int32_t zone) const {
  // Slot 0 is zone 0, the outside, and the region at index i has slot i + 1: with zones 2, 5 and
  // 9, zone 5 has slot 2. The search needs the zones in ascending order, and an unknown zone gives
  // npos.
  if (zone == 0) return 0;
  const auto at = std::lower_bound(zones.begin(), zones.end(), zone);
  if (at == zones.end() || *at != zone) return std::string_view::npos;
  return static_cast<std::size_t>(at - zones.begin()) + 1;
}

std::size_t PageInput::flow_index(std::int32_t from, std::int32_t to) const {
  const std::size_t a = slot_of(from), b = slot_of(to);
  if (a == std::string_view::npos || b == std::string_view::npos) return std::string_view::npos;
  // The slot the water leaves fills the upper 32 bits and the slot it enters the lower.
  // add_full_step packs its keys the same way, and the two must agree.
  const auto at = link_index.find(std::uint64_t{a} << 32 | b);
  return at == link_index.end() ? std::string_view::npos : at->second;
}

float PageInput::selected_flow(std::int32_t from, std::int32_t to) const {
  const std::size_t k = flow_index(from, to);
  // A pair that never had a flow has no link, and that reads as a flow of 0, just as a page
  // without steps does.
  return k == std::string_view::npos || steps.empty() ? 0.0f : steps.back().flow(k);
}

namespace {

bool report_row(std::string_view name) {
  return std::any_of(budget::budget_rows.begin(), budget::budget_rows.end(),
                     [&](const budget::ReportRow& r) { return trimmed(r.label) == name; });
}

// The page's number of a term by its name, numbered when first seen.
std::uint32_t term_number(PageInput& page, std::vector<std::string>& names,
                          std::unordered_map<std::string, std::uint32_t>& index,
                          const std::string& name) {
  // The number is the name's place in names. Names are only ever appended here, so numbers already
  // stored in lists of earlier steps and runs keep their meaning.
  const auto [at, added] = index.try_emplace(name, static_cast<std::uint32_t>(names.size()));
  if (!added) return at->second;
  names.push_back(name);
  if (!report_row(name)) {
    // Region terms and model terms are numbered apart, so the same name can arrive here once from
    // each; the second index keeps it from being listed twice.
    const auto [other, new_other] =
        page.other_index.try_emplace(name, static_cast<std::uint32_t>(page.other_terms.size()));
    if (new_other) page.other_terms.push_back(name);
  }
  return at->second;
}

// A step of the first run, kept as the page draws it.
void add_full_step(PageInput& page, const budget::StepFigures& figures,
                   const budget::TimedStep& when, const budget::StepVolumes* volumes,
                   const budget::Workers& workers);

// Calls part(first, last) on ranges that cover [0, count): for many, one on
// this thread and one in a job of the run's pool for each of its helpers.
template <class Part>
void in_ranges(const budget::Workers& workers, std::size_t count, const Part& part) {
  // part must allow being called from several threads at once, on ranges that do not overlap.
  // Below 1024 items, or without helpers, it is one plain call here.
  const unsigned helpers = workers.helpers();
  if (helpers == 0 || count < 1024) {
    part(0, count);
    return;
  }
  const std::size_t pieces = std::size_t{helpers} + 1;
  // Rounded up so that the pieces cover everything. 1030 items with 3 helpers make 4 pieces of
  // 258, the last one cut at 1030. This thread takes the first piece, so the jobs start at the
  // second.
  const std::size_t size = (count + pieces - 1) / pieces;
  std::vector<exec::Job<void>> jobs;
  for (std::size_t first = size; first < count; first += size) {
    const std::size_t last = std::min(count, first + size);
    jobs.push_back(workers.pool->submit([&part, first, last] { part(first, last); }));
  }
  part(0, std::min(count, size));
  // The jobs hold a reference to part, and through it to the caller's locals, so the function must
  // not return before they are done.
  for (exec::Job<void>& job : jobs) job.wait();
}

// What a run keeps of a step: its discrepancy and, for a run after the first,
// each region's nets (the first run's are in page.regions).
void add_run_step(PageInput& page, PageRun& run, bool nets, const budget::StepFigures& figures,
                  const budget::TimedStep& when) {
  const std::span<const budget::TermRow> region_terms = figures.region_terms();
  // One scratch buffer for both kinds of block, hence as long as the longer list of terms.
  std::vector<budget::Figure> rows(std::max(region_terms.size(), figures.model_terms().size()));
  if (nets) {
    const std::span<const std::int32_t> zones = figures.regions();
    // Zones, terms and nets are overwritten at each step, so what remains at the end belongs to
    // the run's last step.
    run.zones.assign(zones.begin(), zones.end());
    std::vector<std::size_t> shown;
    run.terms.clear();
    for (std::size_t j = 0; j < region_terms.size(); ++j) {
      if (!region_terms[j].reported) continue;
      shown.push_back(j);
      // Numbered in the page's own list, so the same term has the same number in all runs, and one
      // that only a later run has is added to the list.
      run.terms.push_back(
          term_number(page, page.region_terms, page.region_term_index, region_terms[j].name));
    }
    run.nets.clear();
    run.nets.reserve(zones.size() * (shown.size() + 1));
    for (std::size_t i = 0; i < zones.size(); ++i) {
      const budget::Block b = figures.region_block(i, rows);
      for (const std::size_t j : shown) run.nets.push_back(b.rows[j].net);
      // The region's sum closes its row. The readers count on a width of one more than the number
      // of terms.
      run.nets.push_back(b.sum.net);
    }
  }
  const float d = figures.model_block(rows).discrepancy;
  // The first step is taken without a comparison, since worst holds nothing meaningful before it.
  if (run.steps == 0 || page::worse_discrepancy(d, run.worst)) {
    run.worst = d;
    run.worst_step = when;
  }
  ++run.steps;
  run.last = when;
  // Steps are only counted up, so once the limit is passed the list is emptied for good and stays
  // empty.
  if (run.steps <= listed_run_steps) {
    run.discrepancies.push_back({when, d});
  } else {
    run.discrepancies = {};  // too many to list: the worst stands for them
  }
}

}  // namespace

std::optional<float> PageRun::sum(std::int32_t zone) const {
  // Finds the region by binary search, so zones must be in ascending order, and returns the last
  // entry of its row of nets. nullopt means that the run has no such region or that its nets are
  // too short.
  const auto at = std::lower_bound(zones.begin(), zones.end(), zone);
  if (at == zones.end() || *at != zone) return std::nullopt;
  const std::size_t width = terms.size() + 1;
  const auto k = static_cast<std::size_t>(at - zones.begin());
  if ((k + 1) * width > nets.size()) return std::nullopt;
  return nets[k * width + terms.size()];
}

std::optional<float> PageRun::net(std::int32_t zone, std::uint32_t term) const {
  const auto at = std::lower_bound(zones.begin(), zones.end(), zone);
  if (at == zones.end() || *at != zone) return std::nullopt;
  const std::size_t width = terms.size() + 1;
  const auto k = static_cast<std::size_t>(at - zones.begin());
  if ((k + 1) * width > nets.size()) return std::nullopt;
  // A region the run does have but without this term gives 0; only a missing region gives nullopt.
  const auto j = std::find(terms.begin(), terms.end(), term);
  return j == terms.end() ? 0.0f : nets[k * width + static_cast<std::size_t>(j - terms.begin())];
}

void begin_page_run(PageInput& page, std::string name, std::string file) {
  // A last run that never got a step is used again, so a run that came to nothing leaves no entry
  // behind when another follows. The entry is reset first, so nothing of it carries over.
  if (page.runs.empty() || page.runs.back().steps != 0) page.runs.emplace_back();
  page.runs.back() = PageRun{};
  page.runs.back().name = std::move(name);
  page.runs.back().file = std::move(file);
}

void add_page_step(PageInput& page, const budget::StepFigures& figures,
                   const budget::TimedStep& when, const budget::StepVolumes* volumes,
                   const budget::Workers& workers) {
  // Also true when no run was opened at all: the step is then kept in full for the page and no run
  // takes note of it.
  const bool first_run = page.runs.size() <= 1;
  if (first_run) add_full_step(page, figures, when, volumes, workers);
  if (!page.runs.empty()) add_run_step(page, page.runs.back(), !first_run, figures, when);
}

namespace {

void add_full_step(PageInput& page, const budget::StepFigures& figures,
                   const budget::TimedStep& when, const budget::StepVolumes* volumes,
                   const budget::Workers& workers) {
  const std::span<const std::int32_t> zones = figures.regions();
  if (!std::equal(zones.begin(), zones.end(), page.zones.begin(), page.zones.end())) {
    page.zones.assign(zones.begin(), zones.end());
  }
  const std::size_t n = zones.size();
  PageStep s;
  s.when = when;

  // The step's terms as lists of the page's term numbers, each list kept once for
  // all the steps that have it.
  const auto list_of = [&](std::span<const budget::TermRow> terms, std::vector<std::string>& names,
                           std::unordered_map<std::string, std::uint32_t>& index,
                           std::vector<std::size_t>& shown) {
    std::vector<std::uint32_t> list;
    for (std::size_t j = 0; j < terms.size(); ++j) {
      if (!terms[j].reported) continue;  // a row the CSV tables have: not drawn
      shown.push_back(j);
      list.push_back(term_number(page, names, index, terms[j].name));
    }
    // The list is copied as the map's key here and moved into term_lists only afterwards, so the
    // two lines cannot change places.
    const auto [at, added] =
        page.list_index.try_emplace(list, static_cast<std::uint32_t>(page.term_lists.size()));
    if (added) page.term_lists.push_back(std::move(list));
    return at->second;
  };
  const std::span<const budget::TermRow> region_terms = figures.region_terms();
  const std::span<const budget::TermRow> model_terms = figures.model_terms();
  std::vector<std::size_t> shown, model_shown;
  s.region_terms = list_of(region_terms, page.region_terms, page.region_term_index, shown);
  s.model_terms = list_of(model_terms, page.model_terms, page.model_term_index, model_shown);
  s.regions = static_cast<std::uint32_t>(n);
  const std::size_t width = shown.size();
  // Room for the regions and the model together, so the rows appended after the regions do not
  // move the array.
  s.figures.reserve(n * (2 * width + 3) + 3 * model_shown.size() + 4);

  const std::size_t width_of_rows = std::max(region_terms.size(), model_terms.size());
  const std::size_t stride = 2 * width + 3;
  // Sized before the ranges run, and page.regions below likewise: they write to their slots from
  // several threads, and a resize then would pull the memory from under them.
  s.figures.resize(n * stride);
  page.regions.resize(n);
  // Bound only after both calls of list_of, since a list added by the second could move the others
  // in memory.
  const std::vector<std::uint32_t>& terms = page.term_lists[s.region_terms];
  in_ranges(workers, n, [&](std::size_t first, std::size_t last) {
    // Each range has its own scratch rows and writes just its own regions' slots, so the ranges
    // need no lock between them.
    std::vector<budget::Figure> rows(width_of_rows);
    for (std::size_t i = first; i < last; ++i) {
      const budget::Block b = figures.region_block(i, rows);
      PageBlock& kept = page.regions[i];
      kept.terms = terms;
      kept.rows.clear();
      float* f = s.figures.data() + i * stride;
      for (std::size_t k = 0; k < width; ++k) {
        const budget::Figure& row = b.rows[shown[k]];
        kept.rows.push_back(row);
        f[k] = row.in;
        f[width + k] = row.out;
      }
      f[2 * width] = b.sum.in;
      f[2 * width + 1] = b.sum.out;
      // The discrepancy follows the two sums without the net, which only kept.sum holds on to, and
      // page.regions is overwritten by the next step.
      f[2 * width + 2] = b.discrepancy;
      kept.sum = b.sum;
      kept.discrepancy = b.discrepancy;
    }
  });
  std::vector<budget::Figure> rows(width_of_rows);
  // The volumes to date, as long as every step has them: a chart with a gap would
  // read as no water.
  if (page.no_volumes.empty()) {
    bool known = volumes != nullptr && volumes->totals();
    s.totals.reserve(known ? 2 * n * width : 0);
    for (std::size_t i = 0; i < n && known; ++i) {
      const std::span<const budget::RowVolumes> r = volumes->region(i);
      // A row count that does not match the terms would pair volumes with the wrong terms, so it
      // counts as not known and ends the loop. The zeros pushed for that region are thrown away
      // below.
      known = r.size() == region_terms.size();
      for (const std::size_t j : shown) s.totals.push_back(known ? r[j].total_in : 0.0f);
      for (const std::size_t j : shown) s.totals.push_back(known ? r[j].total_out : 0.0f);
    }
    if (!known) {
      s.totals = {};
      std::string& why = page.no_volumes;
      // Tells two cases apart: a file without step lengths from its first step on, and one where
      // they fail at a later step, which is then named. page.steps does not hold the present step
      // yet, so it is empty at the first.
      if (volumes == nullptr || (!volumes->volumes() && page.steps.empty())) {
        why = "the budget file records no step lengths (only its compact records carry them)";
      } else {
        page::step_name(why, when);
        why += volumes->volumes()
                   ? ": a step before it has no step length or could not be read"
                   : " has no step length in the budget file (only compact records carry one)";
      }
      // The steps kept before lose their totals as well. From here on no_volumes is set, so later
      // steps do not collect any.
      for (PageStep& before : page.steps) before.totals = {};
    }
  }

  const budget::Block model = figures.model_block(rows);
  for (const std::size_t j : model_shown) {
    s.figures.insert(s.figures.end(), {model.rows[j].in, model.rows[j].out, model.rows[j].net});
  }
  s.figures.insert(s.figures.end(),
                   {model.sum.in, model.sum.out, model.sum.net, model.discrepancy});

  // The flows as the step lists them, pair by pair: a link for each pair
  // that has a flow, so the page holds what it draws, not every pair of regions.
  bool outside = false;
  std::vector<budget::FlowPair>& pairs = page.pairs;
  figures.flow_pairs(pairs);
  // One entry for each link known so far, 0 where this step has no flow. Steps kept earlier have
  // shorter arrays when links are added later.
  s.flows.assign(page.links.size(), 0.0f);
  for (const budget::FlowPair& p : pairs) {
    // A flow of a region into itself is not an exchange, and pairs without a flow get no link
    // unless another step gives them one.
    if (p.from == p.to || p.flow == 0.0f) continue;
    const std::size_t a = page.slot_of(p.from), b = page.slot_of(p.to);
    if (a == std::string_view::npos || b == std::string_view::npos) continue;
    const auto [at, added] = page.link_index.try_emplace(
        std::uint64_t{a} << 32 | b, static_cast<std::uint32_t>(page.links.size()));
    // A new link and its place in s.flows are added together, so the index stored in link_index is
    // valid for both arrays.
    if (added) {
      page.links.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
      s.flows.push_back(0.0f);
    }
    s.flows[at->second] = p.flow;
    if (a == 0 || b == 0) outside = true;
  }
  // Says whether the selected step has a flow to or from the outside, so it is overwritten at each
  // step, while totals.outside gathers it over all of them.
  page.outside = outside;

  // Volumes need a time that grows from 0 through every step.
  FlowTotals& t = page.totals;
  // Links found in this step are appended with zeros, which is right for them, as they had no flow
  // in the steps before.
  t.rate_sum.resize(page.links.size(), 0.0);
  t.volume.resize(page.links.size(), 0.0);
  const double before = t.steps == 0 ? 0.0 : t.last_time;
  const std::optional<double> time = when.time;
  // The step's length is its time less the time of the step before, or less 0 for the first. Times
  // 10 and 25 give lengths 10 and 15, so flows of 2 and 4 make a volume of 20 + 60 = 80.
  const double dt = time ? *time - before : 0.0;
  // A missing time, or one that does not grow, turns the volumes off, and nothing here turns them
  // on again, since a sum with a gap would be too small. Written as !(dt > 0.0) so that nan fails
  // too.
  if (!time || !std::isfinite(*time) || !(dt > 0.0) || !std::isfinite(dt)) t.by_volume = false;
  for (std::size_t k = 0; k < s.flows.size(); ++k) {
    t.rate_sum[k] += double{s.flows[k]};
    if (t.by_volume) t.volume[k] += double{s.flows[k]} * dt;
  }
  t.outside = t.outside || page.outside;
  if (time) t.last_time = *time;
  ++t.steps;
  // The volumes to date of the flows table, pair by pair in its order.
  t.exact = volumes != nullptr && volumes->totals() && volumes->flows().size() == pairs.size();
  t.to_date.clear();
  // Pairs and volumes are matched by index alone, which the equal sizes checked above allow. The
  // list is rebuilt at each step, so it ends as the totals up to the last one; a region's flow
  // into itself is left out, as it is among the links.
  for (std::size_t i = 0; t.exact && i < pairs.size(); ++i) {
    const budget::FlowPair& p = pairs[i];
    if (p.from != p.to) t.to_date.push_back({p.from, p.to, volumes->flows()[i].total});
  }
  // Comes last, because the code above takes page.steps as the steps before this one.
  page.steps.push_back(std::move(s));
}

}  // namespace

namespace {

// Both public overloads end here, so they write the same page and differ only in where the text
// goes. The colours must be known before the body, as their classes belong in the style element,
// and the same object then colours all tables and charts.
void write_page(const PageInput& page, page::Writing& w) {
  std::string& out = w.out;
  out +=
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\"/>\n<meta name=\"generator\" content=\"KEDUZA\"/>\n<title>Water budget: "sv;
  page::text(out, page.zone_file);
  out += " \xE2\x80\x94 "sv;
  page::text(out, page.budget_file);
  out += "</title>\n<style>"sv;
  out += page::css;
  const page::TermColours colours(page);
  colours.styles(out);
  out += "</style>\n</head>\n<body>\n"sv;
  const page::Across x = page::across(page.steps);
  page::write_heading(page, out);
  page::write_runs(page, out);
  page::write_regions(page, colours, w);
  w.spill();
  page::write_zone_map(page, out);
  w.spill();
  page::write_region_sections(page, colours, x, w);
  page::write_flows(page, x, out);
  w.spill();
  page::write_model(page, colours, x, out);
  out +=
      "<footer class=\"note\"><p>Written by KEDUZA. Every number comes from the report's 32-bit "
      "floats; tooltips give each as the shortest decimal that reads back to the same "
      "float.</p></footer>\n</body>\n</html>\n"sv;
}

}  // namespace

void write_page(const PageInput& page, std::string& out) {
  const std::size_t regions = page.region_count();
  const std::size_t points = std::min(page.steps.size(), page::most_points) + 1;
  // Only an estimate to save the string from growing again and again; a page that needs more still
  // comes out right.
  out.reserve(out.size() + 32768 + std::min(page.steps.size(), std::size_t{500}) * 3000 +
              regions * (6000 + points * 200) + page.links.size() * 120);
  // Without a part to hand text to and without a pool, the whole page stays in out, behind
  // whatever it held before.
  page::Writing w(out, nullptr, nullptr, 0);
  write_page(page, w);
}

void write_page(const PageInput& page, const PagePart& part, const budget::Workers& workers) {
  std::string out;
  out.reserve((std::size_t{1} << 20) + 65536);
  page::Writing w(out, &part, workers.pool, workers.helpers());
  write_page(page, w);
  // Hands over what is left after the last piece; an empty rest is not passed on, so part is not
  // called for nothing.
  if (!out.empty()) part(out);
}

}  // namespace keduza::report
