// The zone map: each layer in plan view, rows down and columns across, every
// region one shape of its own colour, cells in no region left blank.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/page_parts.hpp"

namespace keduza::report::page {
namespace {

// A rectangle of cells of one zone: columns c0..c1-1, rows r0..r1-1.
struct Block {
  std::int32_t c0, c1, r0, r1;
  std::size_t region;
};

// The blocks of one layer: the runs of equal zone along each row, each run
// carried down while the rows below have the same run.
std::vector<Block> blocks_of(const PageInput& page, std::span<const std::int32_t> layer, int nrow,
                             int ncol) {
  std::vector<Block> done, open, next;
  for (int r = 0; r < nrow; ++r) {
    next.clear();
    std::size_t o = 0;  // into open, sorted by c0
    for (int c = 0; c < ncol;) {
      const auto at = [&](int column) {
        return layer[static_cast<std::size_t>(r) * static_cast<std::size_t>(ncol) +
                     static_cast<std::size_t>(column)];
      };
      const std::int32_t zone = at(c);
      int e = c + 1;
      while (e < ncol && at(e) == zone) ++e;
      const std::size_t slot = zone > 0 ? page.slot_of(zone) : std::string_view::npos;
      if (slot != std::string_view::npos && slot != 0) {
        while (o < open.size() && open[o].c0 < c) done.push_back(open[o++]);
        if (o < open.size() && open[o].c0 == c && open[o].c1 == e && open[o].region == slot - 1) {
          Block b = open[o++];
          b.r1 = r + 1;
          next.push_back(b);
        } else {
          next.push_back({c, e, r, r + 1, slot - 1});
        }
      }
      c = e;
    }
    while (o < open.size()) done.push_back(open[o++]);
    open.swap(next);
  }
  done.insert(done.end(), open.begin(), open.end());
  return done;
}

// A colour per region that its neighbours in number do not share: hues a
// golden angle apart, in three lightnesses.
void zone_styles(const PageInput& page, std::string& out) {
  out += "<style>";
  for (std::size_t i = 0; i < page.region_count(); ++i) {
    out += ".z";
    integer(out, static_cast<std::int64_t>(i));
    std::string hsl = "hsl(";
    integer(hsl, static_cast<std::int64_t>(std::fmod(static_cast<double>(i) * 137.508, 360.0)));
    hsl += ",60%,";
    integer(hsl, static_cast<std::int64_t>(52 + 12 * (i % 3)));
    hsl += "%)";
    out += "{fill:";
    out += hsl;
    out += ";background:";
    out += hsl;
    out += '}';
  }
  out += "</style>\n";
}

}  // namespace

void write_zone_map(const PageInput& page, std::string& out) {
  out += "<section id=\"zones\">\n<h2>Zones</h2>\n";
  const budget::Grid& g = page.grid;
  const auto per_layer = static_cast<std::size_t>(g.nrow) * static_cast<std::size_t>(g.ncol);
  if (page.map.zones.empty() || per_layer == 0 ||
      page.map.zones.size() < per_layer * static_cast<std::size_t>(g.nlay)) {
    out += "<p>No map of the zones: the run kept no zone array.</p>\n</section>\n";
    return;
  }
  if (!page.map.no_plan.empty()) {
    out += "<p>No map of the zones: ";
    text(out, page.map.no_plan);
    out += ".</p>\n</section>\n";
    return;
  }
  // The net of each region over the run, for the hover.
  std::vector<double> net(page.region_count(), 0.0);
  for (const PageStep& s : page.steps) {
    for (std::size_t i = 0; i < net.size() && i < s.regions; ++i) {
      const StepSums r = page.region_sums(s, i);
      net[i] += double{r.in} - double{r.out};
    }
  }
  out +=
      "<p class=\"note\">The zone file in plan view, layer by layer: rows down, columns across, "
      "each cell the same size (the budget file gives no cell widths). Each region has its "
      "colour and its zone number where it is largest; cells in no region are blank. Hover a "
      "region for its net (IN minus OUT) summed over the steps.</p>\n";
  zone_styles(page, out);
  // The legend, once for all layers.
  out += "<p class=\"legend\">";
  for (std::size_t i = 0; i < page.region_count(); ++i) {
    out += "<span class=\"key\"><span class=\"sw z";
    integer(out, static_cast<std::int64_t>(i));
    out += "\"></span><a href=\"#r";
    integer(out, page.zones[i]);
    out += "\">";
    integer(out, page.zones[i]);
    out += "</a>";
    if (!name_of(page, static_cast<int>(i)).empty()) {
      out += ' ';
      text(out, name_of(page, static_cast<int>(i)));
    }
    out += "</span> ";
    if (i + 1 == 60 && page.region_count() > 60) {
      out += "\xE2\x80\xA6";
      break;
    }
  }
  out += "</p>\n<div class=\"maps\">\n";
  const double width = 540.0;
  const double cell = std::max(0.05, width / g.ncol);
  const double height = cell * g.nrow;
  std::vector<std::vector<const Block*>> by_region(page.region_count());
  for (int k = 0; k < g.nlay; ++k) {
    const std::span<const std::int32_t> layer(
        page.map.zones.data() + per_layer * static_cast<std::size_t>(k), per_layer);
    const std::vector<Block> blocks = blocks_of(page, layer, g.nrow, g.ncol);
    for (auto& v : by_region) v.clear();
    for (const Block& b : blocks) by_region[b.region].push_back(&b);
    out += "<figure class=\"zm\"><figcaption>Layer ";
    integer(out, k + 1);
    out += "</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    coord(out, width);
    out += "\" height=\"";
    coord(out, height);
    out += "\" viewBox=\"0 0 ";
    integer(out, g.ncol);
    out += ' ';
    integer(out, g.nrow);
    out += "\" role=\"img\" aria-label=\"zones of layer ";
    integer(out, k + 1);
    out += "\"><rect class=\"zb\" x=\"0\" y=\"0\" width=\"";
    integer(out, g.ncol);
    out += "\" height=\"";
    integer(out, g.nrow);
    out += "\"/>";
    for (std::size_t i = 0; i < by_region.size(); ++i) {
      if (by_region[i].empty()) continue;
      // One shape per region: its blocks as one path, in cell units.
      out += "<path class=\"z";
      integer(out, static_cast<std::int64_t>(i));
      out += "\" d=\"";
      for (const Block* b : by_region[i]) {
        out += 'M';
        integer(out, b->c0);
        out += ' ';
        integer(out, b->r0);
        out += 'h';
        integer(out, b->c1 - b->c0);
        out += 'v';
        integer(out, b->r1 - b->r0);
        out += 'h';
        integer(out, b->c0 - b->c1);
        out += 'z';
      }
      out += "\"><title>";
      subject(out, page, static_cast<int>(i));
      if (!name_of(page, static_cast<int>(i)).empty()) {
        out += " (";
        text(out, name_of(page, static_cast<int>(i)));
        out += ')';
      }
      out += "\nnet over the run = ";
      figure(out, net[i]);
      out += "</title></path>";
    }
    // Each region's number on its largest block, where the block is big enough to read.
    for (std::size_t i = 0; i < by_region.size(); ++i) {
      const Block* best = nullptr;
      double area = 0.0;
      for (const Block* b : by_region[i]) {
        const double a = double(b->c1 - b->c0) * double(b->r1 - b->r0);
        if (a > area) {
          area = a;
          best = b;
        }
      }
      if (best == nullptr || (best->c1 - best->c0) * cell < 16 || (best->r1 - best->r0) * cell < 11)
        continue;
      out += "<text class=\"zl\" x=\"";
      coord(out, (best->c0 + best->c1) / 2.0);
      out += "\" y=\"";
      coord(out, (best->r0 + best->r1) / 2.0);
      out += "\" style=\"font-size:";
      out += std::to_string(11.0 / cell);
      out += "px;stroke-width:";
      out += std::to_string(3.0 / cell);
      out += "px\">";
      integer(out, page.zones[i]);
      out += "</text>";
    }
    out += "</svg></figure>\n";
  }
  out += "</div>\n</section>\n";
}

}  // namespace keduza::report::page
