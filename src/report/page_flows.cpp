// The flow map: flows of the selected step as a heat map on a logarithmic scale,
// and the largest flows of the whole run beside it.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/page_parts.hpp"

namespace keduza::report::page {

// Literals appended as views: their length known when compiled, not counted at run time.
using namespace std::string_view_literals;
namespace {

// Light to dark; one hue ramp that keeps its order for every colour vision and in grey.
constexpr std::array<std::string_view, flow_classes> palette{
    "#fde725", "#a0da39", "#4ac16d", "#1fa187", "#277f8e", "#365c8d", "#46327e", "#440154"};

// The range from lo to hi is cut into flow_classes equal parts in log10, so a class spans a fixed
// ratio of flows, not a fixed difference. scale_of fills it; while `any` is false, lo and hi are
// placeholders and not measured values.
struct Scale {
  double lo = 0.0;  // log10 of the smallest and largest positive finite flow
  double hi = 0.0;
  bool any = false;
  int outside = 0;  // flows drawn grey: not finite, or negative

  // The class of a flow, 0 the lightest. v must be positive and finite: log10 of zero is minus
  // infinity, which cannot be cast to an int. With flows from 0.01 to 100, lo is -2 and hi is 2,
  // so v = 1 gives t = 0.5, class 4 of eight. The largest flow gives t = 1, one past the last
  // class, and the clamp brings it back.
  int of(float v) const {
    // When all positive flows are equal there is no range to divide by; they take the darkest
    // class.
    if (hi <= lo) return flow_classes - 1;
    const double t = (std::log10(double{v}) - lo) / (hi - lo);
    return std::clamp(static_cast<int>(t * flow_classes), 0, flow_classes - 1);
  }
  // The lower edge of class k, the inverse of of(). k may run up to flow_classes, which gives the
  // largest flow. For flows from 0.01 to 100 in eight classes, bound(4) is 10^0 = 1.
  double bound(int k) const { return std::pow(10.0, lo + (hi - lo) * k / flow_classes); }
};

Scale scale_of(std::span<const float> flows) {
  Scale s;
  for (const float v : flows) {
    // A zero is no flow: it is neither drawn nor counted as outside the scale, and it has no
    // logarithm.
    if (v == 0.0f) continue;
    if (!std::isfinite(v) || v < 0.0f) {
      ++s.outside;
      continue;
    }
    const double l = std::log10(double{v});
    // The first usable flow sets both ends. Starting from the default 0 instead would force a flow
    // of 1 into the range, since log10(1) is 0.
    if (!s.any) {
      s.lo = s.hi = l;
      s.any = true;
    } else {
      s.lo = std::min(s.lo, l);
      s.hi = std::max(s.hi, l);
    }
  }
  return s;
}

// Label every k-th region, so that labels keep about 22 pixels apart.
int label_step(int cell) {
  // The first step whose labels are at least 22 px apart wins: a cell of 28 px gives 1, one of 7
  // px gives 5 (35 px, as 2 gives just 14), one of 3 px gives 10.
  for (const int k : {1, 2, 5, 10, 20, 25, 50}) {
    if (k * cell >= 22) return k;
  }
  return 100;
}

void legend(const Scale& scale, std::string& out) {
  constexpr double sw = 66, top = 4, sh = 14;
  // The tick labels are centred on their ticks, so the 40 px on the right leave room for half of
  // the last one. Eight classes make 10 + 66 * 8 + 40 = 578 px.
  const double width = 10 + sw * flow_classes + 40;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""sv;
  coord(out, width);
  out += "\" height=\"40\" viewBox=\"0 0 "sv;
  coord(out, width);
  out += " 40\" role=\"img\" aria-label=\"colour scale\">"sv;
  for (int k = 0; k < flow_classes; ++k) {
    const double x = 10 + sw * k;
    out += "<rect x=\""sv;
    coord(out, x);
    out += "\" y=\""sv;
    coord(out, top);
    out += "\" width=\""sv;
    coord(out, sw);
    out += "\" height=\""sv;
    coord(out, sh);
    out += "\" fill=\""sv;
    out += palette[static_cast<std::size_t>(k)];
    out += "\"/>"sv;
  }
  // One tick more than there are swatches: the ticks stand on the class edges, and the last edge
  // is the largest flow.
  for (int k = 0; k <= flow_classes; ++k) {
    const double x = 10 + sw * k;
    out += "<line class=\"axis\" x1=\""sv;
    coord(out, x);
    out += "\" y1=\""sv;
    coord(out, top + sh);
    out += "\" x2=\""sv;
    coord(out, x);
    out += "\" y2=\""sv;
    coord(out, top + sh + 4);
    out += "\"/><text x=\""sv;
    coord(out, x);
    out += "\" y=\"34\" text-anchor=\"middle\">"sv;
    figure(out, scale.bound(k));
    out += "</text>"sv;
  }
  out += "</svg>\n"sv;
}

// The map and the tables name a flow's end by its slot in PageInput::flows:
// 0 the outside, n + 1 region n.
std::string_view slot_name(const PageInput& page, std::size_t slot) {
  // The test for 0 must come first, as slot - 1 would wrap round. An empty result means there is
  // no name to show, and the callers then print the number alone.
  return slot == 0 ? std::string_view{} : name_of(page, static_cast<int>(slot - 1));
}

// "10" (a region's zone number) or "outside".
void slot_number(std::string& out, const PageInput& page, std::size_t slot) {
  if (slot == 0) {
    out += "outside"sv;
    return;
  }
  integer(out, page.zones[slot - 1]);
}

// "3" or "3 North": a region on the map's axes, its name cut to `most` bytes
// at a character boundary.
std::string axis_name(const PageInput& page, std::size_t slot, std::size_t most) {
  std::string s;
  slot_number(s, page, slot);
  std::string_view name = slot_name(page, slot);
  if (name.empty()) return s;
  s += ' ';
  if (name.size() > most) {
    // name[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx)
    // the cut would split a character, so it moves back. With most = 14 and a two-byte character
    // in bytes 13 and 14, cut becomes 13 and the whole character goes.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    s.append(name.substr(0, cut));
    s += "\xE2\x80\xA6"sv;
  } else {
    s.append(name);
  }
  return s;
}

void region_with_name(std::string& out, const PageInput& page, std::size_t slot) {
  slot_number(out, page, slot);
  const std::string_view name = slot_name(page, slot);
  if (!name.empty()) {
    out += " ("sv;
    text(out, name);
    out += ')';
  }
}

void exact_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
    return;
  }
  // Without a format, to_chars writes the shortest digits that read back as the same double. That
  // is at most 24 characters, so the buffer cannot run out and the error code needs no test.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The ten largest flows of the whole run: their volumes to date as the flows
// table totals them when the budget file records step lengths; else each
// step's rate times the time since the step before when the steps have
// times; else the mean rate over the steps.
void largest_flows(const PageInput& page, std::string& out) {
  const FlowTotals& t = page.totals;
  if (t.steps == 0) return;
  enum class By { to_date, times, mean };
  // The order is from the best source to the weakest. The volumes are used just when there is one
  // for each rate sum, because the loop below indexes both by the same k.
  const By by = t.exact                                               ? By::to_date
                : t.by_volume && t.volume.size() == t.rate_sum.size() ? By::times
                                                                      : By::mean;
  struct Flow {
    std::size_t from = 0, to = 0;  // slots
    double value = 0.0;
    bool single = false;  // a float, printed as the CSV tables print one
  };
  std::vector<Flow> flows;
  if (by == By::to_date) {
    for (const budget::FlowPair& p : t.to_date) {
      const std::size_t a = page.slot_of(p.from), b = page.slot_of(p.to);
      // A pair with an end that has no slot cannot be labelled and is left out. A NaN is not equal
      // to zero, so it stays in the list.
      if (a == std::string_view::npos || b == std::string_view::npos || p.flow == 0.0f) continue;
      flows.push_back({a, b, double{p.flow}, true});
    }
  } else {
    for (std::size_t k = 0; k < std::min(t.rate_sum.size(), page.links.size()); ++k) {
      // The division is sound because a run of zero steps has returned above.
      const double v = by == By::times ? t.volume[k] : t.rate_sum[k] / static_cast<double>(t.steps);
      if (v != 0.0) flows.push_back({page.links[k].from, page.links[k].to, v, false});
    }
  }
  // NaN compares false with everything, which would break the strict ordering that partial_sort
  // requires; here it sorts after all numbers. The order is by signed value, so a negative total
  // comes after the positive ones, unlike in largest_flows_over_time, which ranks by magnitude.
  const auto bigger = [](const Flow& a, const Flow& b) {
    if (std::isnan(a.value) || std::isnan(b.value))
      return !std::isnan(a.value) && std::isnan(b.value);
    return a.value > b.value;
  };
  const std::size_t shown = std::min<std::size_t>(10, flows.size());
  // Puts the first `shown` entries in order and leaves the rest in no particular order, so nothing
  // past `shown` may be read as ranked.
  std::partial_sort(flows.begin(), flows.begin() + static_cast<std::ptrdiff_t>(shown), flows.end(),
                    bigger);
  out += "<div class=\"top\"><h3>Largest flows of the run</h3><p class=\"note\">"sv;
  if (by == By::to_date) {
    out +=
        "Total volume (L^3) to date, as the flows table (--flows-csv) totals it: each step's "
        "rate times its length, every step of the budget file from the first."sv;
  } else if (by == By::times) {
    out +=
        "Total volume (L^3): each step's rate times the time since the step before (the first "
        "step: since time 0)."sv;
  } else {
    out += "Mean rate (L^3/T) over the "sv;
    integer(out, static_cast<std::int64_t>(t.steps));
    out += " steps (the steps' times cannot give volumes)."sv;
  }
  out += "</p>\n"sv;
  if (shown == 0) {
    out += t.outside ? "<p>No flow between regions or with the outside in any step.</p></div>\n"
                     : "<p>No flow between regions in any step.</p></div>\n";
    return;
  }
  const bool volume = by != By::mean;
  const std::string_view what = volume ? "total volume" : "mean rate";
  out += "<table class=\"mt\"><tr><th>From</th><th>To</th><th>"sv;
  out += volume ? "Volume" : "Mean rate";
  out += "</th></tr>\n"sv;
  for (std::size_t i = 0; i < shown; ++i) {
    const Flow& f = flows[i];
    out += "<tr><td>"sv;
    region_with_name(out, page, f.from);
    out += "</td><td>"sv;
    region_with_name(out, page, f.to);
    out += "</td><td class=\"num\" title=\"from "sv;
    slot_number(out, page, f.from);
    out += " to "sv;
    slot_number(out, page, f.to);
    out += ", "sv;
    out += what;
    out += " = "sv;
    if (f.single) {
      // The value was widened from a float, so the cast back loses nothing. Printed as a double,
      // 0.1f would read 0.10000000149011612.
      Decimal(static_cast<float>(f.value)).exact(out);
    } else {
      exact_double(out, f.value);
    }
    out += "\">"sv;
    figure(out, f.value);
    out += "</td></tr>\n"sv;
  }
  out += "</table></div>\n"sv;
}

// "Region 3 (North)" or "the outside": a slot as a chart's legend names it.
std::string slot_label(const PageInput& page, std::size_t slot) {
  if (slot == 0) return "the outside";
  std::string s = "Region ";
  integer(s, page.zones[slot - 1]);
  const std::string_view name = slot_name(page, slot);
  if (!name.empty()) {
    s += " ("sv;
    s.append(name);
    s += ')';
  }
  return s;
}

// How many series a chart of flows names; the rest are summed as "others".
constexpr std::size_t named_flows = 5;

// The largest flows between regions (and the outside) over time, each link on its own.
void largest_flows_over_time(const PageInput& page, const Across& x, std::string& out) {
  const FlowTotals& t = page.totals;
  // A line over time needs at least two points, so a single step gets no chart.
  if (page.steps.size() < 2 || t.steps == 0) return;
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < page.links.size() && k < t.rate_sum.size(); ++k) {
    // Dropping sums that are not finite also keeps NaN out of the comparison below. The index k is
    // the link's number, valid for page.links, rate_sum and PageStep::flow alike.
    if (std::isfinite(t.rate_sum[k]) && t.rate_sum[k] != 0.0) order.push_back(k);
  }
  if (order.empty()) return;
  const std::size_t shown = std::min(order.size(), named_flows);
  // Ranked by the size of the summed rate. All links share the same number of steps, so this is
  // also the order of their mean rates.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      return std::fabs(t.rate_sum[a]) > std::fabs(t.rate_sum[b]);
                    });
  std::vector<Series> series;
  for (std::size_t i = 0; i < shown; ++i) {
    const FlowLink l = page.links[order[i]];
    Series s;
    s.label = "from " + slot_label(page, l.from) + " to " + slot_label(page, l.to);
    for (const PageStep& step : page.steps) s.values.push_back(double{step.flow(order[i])});
    series.push_back(std::move(s));
  }
  out += "<div class=\"top\"><h3>The largest flows over time</h3><p class=\"note\">The "sv;
  integer(out, static_cast<std::int64_t>(shown));
  out += shown == 1 ? " flow" : " flows";
  out +=
      " with the largest mean rate over the run, each from one region into another, in "
      "L^3/T.</p>\n"sv;
  write_lines_chart(page, x, series, "rate (L^3/T)", "the largest flows over time", out);
  out += "</div>\n"sv;
}

}  // namespace

// Lists the links that touch each slot, in one flat array: those of slot s are nb.links[first[s]]
// up to but not including nb.links[first[s + 1]], in rising link number. A link stands under both
// of its ends. It is built by counting, summing and then filling, without a vector per slot.
Neighbours neighbours_of(const PageInput& page) {
  Neighbours nb;
  const std::size_t slots = page.region_count() + 1;
  std::vector<std::uint32_t> count(slots + 1, 0);
  for (const FlowLink& l : page.links) {
    // Counted one place up, so that the running sum below turns count[s] into the start of slot s.
    // With two regions and the links 1 to 2 and 0 to 1, the counts 0, 1, 2, 1 become 0, 1, 3, 4.
    if (l.from < slots) ++count[l.from + 1];
    if (l.to < slots) ++count[l.to + 1];
  }
  for (std::size_t s = 1; s <= slots; ++s) count[s] += count[s - 1];
  // Copied before the fill, because the loop below uses count as write positions and moves them
  // on.
  nb.first = count;
  nb.links.resize(count[slots]);
  for (std::uint32_t k = 0; k < page.links.size(); ++k) {
    const FlowLink& l = page.links[k];
    // These range tests must match those of the counting loop, or a slot's links would run into
    // the next slot's part. For the two links above, nb.links becomes 1, 0, 1, 0, and slot 1 owns
    // places 1 and 2: links 0 and 1.
    if (l.from < slots) nb.links[count[l.from]++] = k;
    if (l.to < slots) nb.links[count[l.to]++] = k;
  }
  return nb;
}

// Writes one region's exchange with its neighbours: a table for the selected step and, with
// several steps, a chart over time. nb must come from neighbours_of for the same page, since it
// holds indices into page.links. Nothing is written for a region without links or a page without
// steps.
void write_region_flows(const PageInput& page, const Neighbours& nb, const Across& x, int region,
                        std::string& out) {
  const auto slot = static_cast<std::uint32_t>(region + 1);
  if (slot + 1 >= nb.first.size() || page.steps.empty()) return;
  // Each neighbour with its link into the region and out of it.
  struct Neighbour {
    std::uint32_t slot = 0;
    std::int64_t in = -1, out = -1;  // links; -1: none
    double size = 0.0;               // over the run, for the order
  };
  std::vector<Neighbour> list;
  for (std::uint32_t i = nb.first[slot]; i < nb.first[slot + 1]; ++i) {
    const std::uint32_t k = nb.links[i];
    const FlowLink& l = page.links[k];
    const std::uint32_t other = l.from == slot ? l.to : l.from;
    // The two directions between a pair are separate links, so the second one met has to join the
    // entry the first one made.
    auto at =
        std::find_if(list.begin(), list.end(), [&](const Neighbour& n) { return n.slot == other; });
    if (at == list.end()) at = list.insert(list.end(), Neighbour{other});
    (l.to == slot ? at->in : at->out) = k;
  }
  if (list.empty()) return;
  // A missing direction counts as a flow of 0, so net() works for neighbours linked one way.
  const auto flow = [&](const PageStep& s, std::int64_t link) {
    return link < 0 ? 0.0f : s.flow(static_cast<std::size_t>(link));
  };
  const auto net = [&](const PageStep& s, const Neighbour& n) {
    return double{flow(s, n.in)} - double{flow(s, n.out)};
  };
  // The magnitudes are added up, so an exchange that turns round still ranks as large: a net of +5
  // and then -5 gives 10, not 0. Steps that are not finite are skipped, since a NaN size would
  // upset the sort.
  for (Neighbour& n : list) {
    for (const PageStep& s : page.steps) {
      const double v = std::fabs(net(s, n));
      if (std::isfinite(v)) n.size += v;
    }
  }
  // Stable, so neighbours of equal size keep the order of their links and the page comes out the
  // same each time.
  std::stable_sort(list.begin(), list.end(),
                   [](const Neighbour& a, const Neighbour& b) { return a.size > b.size; });
  // The selected step is the last in page.steps; write_flows relies on the same order.
  const PageStep& sel = page.steps.back();
  out +=
      "<div class=\"nb\"><table class=\"mt n\"><tr><th>Exchange with</th><th>In</th>"
      "<th>Out</th><th>Net in</th></tr>\n"sv;
  // Neighbours past this number share one closing row: 25 of them make 20 rows and "5 others". The
  // list is ordered by the whole run, so a neighbour in that row may still have a large flow in
  // the selected step.
  constexpr std::size_t most_rows = 20;
  double rest_in = 0.0, rest_out = 0.0;
  std::size_t rest = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Neighbour& n = list[i];
    const float vin = flow(sel, n.in), vout = flow(sel, n.out);
    if (i >= most_rows) {
      rest_in += double{vin};
      rest_out += double{vout};
      ++rest;
      continue;
    }
    out += "<tr><td>"sv;
    if (n.slot == 0) {
      out += "outside"sv;
    } else {
      out += "<a href=\"#r"sv;
      integer(out, page.zones[n.slot - 1]);
      out += "\">"sv;
      region_with_name(out, page, n.slot);
      out += "</a>"sv;
    }
    out += "</td>"sv;
    // The In cell reads from the neighbour to this region, the Out cell the other way, so the two
    // ends in the title swap places.
    for (const bool in : {true, false}) {
      const Decimal v(in ? vin : vout);
      out += "<td"sv;
      if (v.value() != 0.0f) {
        out += " title=\"from "sv;
        slot_number(out, page, in ? n.slot : slot);
        out += " to "sv;
        slot_number(out, page, in ? slot : n.slot);
        out += " = "sv;
        v.exact(out);
        out += '"';
      }
      out += '>';
      v.rounded(out);
      out += "</td>"sv;
    }
    out += "<td>"sv;
    figure(out, double{vin} - double{vout});
    out += "</td></tr>\n"sv;
  }
  if (rest > 0) {
    out += "<tr><td>"sv;
    integer(out, static_cast<std::int64_t>(rest));
    out += " others</td><td>"sv;
    figure(out, rest_in);
    out += "</td><td>"sv;
    figure(out, rest_out);
    out += "</td><td>"sv;
    figure(out, rest_in - rest_out);
    out += "</td></tr>\n"sv;
  }
  out += "</table>\n"sv;
  if (page.steps.size() > 1) {
    std::vector<Series> series;
    Series others;
    others.others = true;
    std::size_t summed = 0;
    // The chart has its own cut, independent of the table's: 25 neighbours give five lines and
    // "others (20)". Both follow the order of `list`, so the lines match the first rows.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i < named_flows) {
        Series s;
        s.label = slot_label(page, list[i].slot);
        for (const PageStep& st : page.steps) s.values.push_back(net(st, list[i]));
        series.push_back(std::move(s));
        continue;
      }
      // Sized at the first neighbour beyond the named ones; without such a neighbour it stays
      // empty and no series is added for it.
      if (others.values.empty()) others.values.assign(page.steps.size(), 0.0);
      for (std::size_t k = 0; k < page.steps.size(); ++k) {
        others.values[k] += net(page.steps[k], list[i]);
      }
      ++summed;
    }
    if (summed > 0) {
      others.label = "others (" + std::to_string(summed) + ")";
      series.push_back(std::move(others));
    }
    write_lines_chart(page, x, series, "net in (L^3/T)",
                      "net exchange with each neighbour over time", out);
  }
  out += "</div>\n"sv;
}

void write_flows(const PageInput& page, const Across& x, std::string& out) {
  out += "<section id=\"flows\">\n<h2>Flows between regions</h2>\n"sv;
  const std::size_t regions = page.region_count();
  // The map's rows and columns as slots: the outside first when it has flows.
  std::vector<std::size_t> slots;
  // One region and the outside make two slots, which is enough for a map.
  if (page.outside) slots.push_back(0);
  for (std::size_t i = 1; i <= regions; ++i) slots.push_back(i);
  const int n = static_cast<int>(slots.size());
  if (page.steps.empty() || n < 2) {
    out += "<p>There are no flows between regions: fewer than two regions"sv;
    if (page.steps.empty()) out += ", or no step was accounted"sv;
    out += ".</p>\n</section>\n"sv;
    return;
  }
  const PageStep& s = page.steps.back();
  const std::span<const float> flows(s.flows);
  // Taken over all flows of the step, before any choice of what is drawn, so the note's count of
  // grey flows also holds where no map is drawn.
  const Scale scale = scale_of(flows);
  out += "<p class=\"note\">"sv;
  if (page.steps.size() > 1) {
    out += "The map shows the selected step, "sv;
    std::string name;
    step_name(name, s);
    text(out, name);
    out += ". "sv;
  }
  out +=
      "Each cell is the flow rate (L^3/T) from the source region (column, across) into the "
      "receiving region (row, down), on a logarithmic colour scale: darker is more. A blank cell "
      "is no flow (0); the grey diagonal is a region and itself, not a flow. Hover a cell for its "
      "value."sv;
  if (page.outside) {
    out +=
        " The outside is every cell in no region: its column is water entering a region from "
        "such cells, its row water leaving to them."sv;
  }
  if (scale.outside > 0) {
    out += " Grey: "sv;
    integer(out, scale.outside);
    out += " flows that are not finite or are negative, outside the scale."sv;
  }
  out += "</p>\n"sv;
  // Too many slots for a map: the table of largest flows stands in for it, even with a single
  // step.
  if (n > most_map_slots) {
    out += "<p>With "sv;
    integer(out, n);
    out +=
        " rows and columns a map would be too large to read; the largest flows follow, and "
        "every flow is in the flows table (--flows-csv).</p>\n"sv;
    largest_flows(page, out);
    largest_flows_over_time(page, x, out);
    out += "</section>\n"sv;
    return;
  }
  // The map's position of each slot, and the selected step's links row by row.
  std::vector<int> position(regions + 1, -1);
  for (int a = 0; a < n; ++a) position[slots[static_cast<std::size_t>(a)]] = a;
  std::vector<std::size_t> by_row;
  for (std::size_t k = 0; k < flows.size() && k < page.links.size(); ++k) {
    if (flows[k] != 0.0f && position[page.links[k].to] >= 0 && position[page.links[k].from] >= 0)
      by_row.push_back(k);
  }
  // By row, then by column. The drawing loop walks by_row once from front to back and depends on
  // this order.
  std::sort(by_row.begin(), by_row.end(), [&](std::size_t a, std::size_t b) {
    const int ra = position[page.links[a].to], rb = position[page.links[b].to];
    return ra != rb ? ra < rb : position[page.links[a].from] < position[page.links[b].from];
  });
  if (scale.any) {
    out += "<div>"sv;
    legend(scale, out);
    out += "</div>\n"sv;
  } else {
    out += "<p>No positive finite flow between regions.</p>\n"sv;
  }

  // The map aims at 720 px a side: 100 slots give cells of 7 px, while 20 slots would give 36 and
  // are held at 28.
  const int cell = std::clamp(720 / n, 3, 28);
  // With a step of 5, positions 0, 4, 9 and 14 are labelled; without the outside these are the
  // regions 1, 5, 10 and 15 by place.
  const int every = label_step(cell);
  // Label the first row and every `every`-th after it.
  const auto labelled = [&](int a) { return a == 0 || (a + 1) % every == 0; };
  std::size_t longest = 1;
  for (int a = 0; a < n; ++a) {
    if (!labelled(a)) continue;
    // Measured on the same labels, cut at the same 14 bytes, as those drawn below. The size is in
    // bytes, so names with multi-byte characters reserve more room than they fill.
    longest = std::max(longest, axis_name(page, slots[static_cast<std::size_t>(a)], 14).size());
  }
  // About 6 px a character and 8 px of margin, counting at most 17 characters. A longest label of
  // 10 gives 68 px on the left and 88 on top; a longest label of 1 gives 14, raised to 44 on the
  // left.
  const double reach = 8.0 + 6.0 * static_cast<double>(std::min<std::size_t>(longest, 17));
  const int left = static_cast<int>(std::max(44.0, reach)), top = static_cast<int>(reach) + 20;
  const int side = n * cell;
  out += "<div class=\"flowrow\"><div><svg xmlns=\"http://www.w3.org/2000/svg\" width=\""sv;
  integer(out, left + side + 8);
  out += "\" height=\""sv;
  integer(out, top + side + 8);
  out += "\" viewBox=\"0 0 "sv;
  integer(out, left + side + 8);
  out += ' ';
  integer(out, top + side + 8);
  out += "\" role=\"img\" aria-label=\"flows between regions\">\n<style>"sv;
  // The colours are given once as classes, so a cell carries a short class name and not its own
  // fill.
  for (int k = 0; k < flow_classes; ++k) {
    out += ".q"sv;
    integer(out, k);
    out += "{fill:"sv;
    out += palette[static_cast<std::size_t>(k)];
    out += '}';
  }
  out += ".qx{fill:var(--nf)}.dg{fill:#d6d6d6}.z{fill:#f6f6f6}</style>\n"sv;
  out += "<text x=\"4\" y=\"12\">from \xE2\x86\x92</text><text x=\"4\" y=\""sv;
  integer(out, top - 4);
  out += "\">to \xE2\x86\x93</text>\n"sv;
  for (int a = 0; a < n; ++a) {
    if (!labelled(a)) continue;
    const double mid = a * cell + cell / 2.0;
    const std::string name = axis_name(page, slots[static_cast<std::size_t>(a)], 14);
    out += "<text transform=\"translate("sv;
    coord(out, left + mid + 4);
    out += ',';
    integer(out, top - 4);
    out += ") rotate(-90)\">"sv;
    text(out, name);
    out += "</text><text x=\""sv;
    integer(out, left - 4);
    out += "\" y=\""sv;
    coord(out, top + mid + 4);
    out += "\" text-anchor=\"end\">"sv;
    text(out, name);
    out += "</text>\n"sv;
  }
  // Begins with the quote that closes the x attribute, so it must directly follow the x value. It
  // is built once because all cells are of one size.
  const std::string size_attrs = [&] {
    std::string a = "\" width=\"";
    integer(a, cell);
    a += "\" height=\""sv;
    integer(a, cell);
    a += '"';
    return a;
  }();
  std::size_t next = 0;  // into by_row
  for (int b = 0; b < n; ++b) {
    const std::size_t to = slots[static_cast<std::size_t>(b)];
    out += "<g transform=\"translate("sv;
    integer(out, left);
    out += ',';
    integer(out, top + b * cell);
    // The row's background spans all columns and comes first, as SVG paints later shapes on top.
    // Where no cell covers it, hovering shows its "no flow" title.
    out += ")\"><rect class=\"z\" x=\"0\" y=\"0\" width=\""sv;
    integer(out, side);
    out += "\" height=\""sv;
    integer(out, cell);
    out += to == 0 ? "\"><title>To the outside" : "\"><title>To region ";
    if (to != 0) region_with_name(out, page, to);
    out += ": no flow where no cell is drawn</title></rect>"sv;
    // The diagonal, then the row's flows.
    out += "<rect class=\"dg\" x=\""sv;
    integer(out, std::int64_t{b} * cell);
    out += size_attrs;
    if (to == 0) {
      out += "><title>The outside and itself: not a flow</title></rect>"sv;
    } else {
      out += "><title>Region "sv;
      region_with_name(out, page, to);
      out += " and itself: not a flow</title></rect>"sv;
    }
    // `next` is kept from row to row, so the whole map takes one pass over by_row. An entry out of
    // row order would stop the loop and hold back all that follow it.
    for (; next < by_row.size() && position[page.links[by_row[next]].to] == b; ++next) {
      const std::size_t from = page.links[by_row[next]].from;
      const int a = position[from];
      const float v = flows[by_row[next]];
      out += "<rect class=\"q"sv;
      // Must use the same test as scale_of: it keeps such values away from Scale::of and makes the
      // grey cells agree with the note's count.
      if (!std::isfinite(v) || v < 0.0f) {
        out += 'x';
      } else {
        integer(out, scale.of(v));
      }
      out += "\" x=\""sv;
      integer(out, std::int64_t{a} * cell);
      out += size_attrs;
      out += "><title>from "sv;
      slot_number(out, page, from);
      out += " to "sv;
      slot_number(out, page, to);
      out += " = "sv;
      append_number(out, v);
      // The second line is added when at least one end has a name; otherwise it would just repeat
      // the numbers.
      if (!slot_name(page, from).empty() || !slot_name(page, to).empty()) {
        out += "\nfrom "sv;
        region_with_name(out, page, from);
        out += " into "sv;
        region_with_name(out, page, to);
      }
      out += "</title></rect>"sv;
    }
    out += "</g>\n"sv;
  }
  out += "</svg></div>\n"sv;
  // With one step the map already shows all there is of the run, so the table is left out.
  if (page.steps.size() > 1) largest_flows(page, out);
  out += "</div>\n"sv;
  largest_flows_over_time(page, x, out);
  out += "</section>\n"sv;
}

}  // namespace keduza::report::page
