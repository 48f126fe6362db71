// Pieces of the HTML page shared by its sections (internal to src/report).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "exec/pool.hpp"
#include "report/page.hpp"
#include "report/values.hpp"

namespace keduza::report::page {

// Text content or an attribute value: escaped, and any byte that is not valid
// UTF-8 (or a character XML forbids) replaced, so the page always parses.
void text(std::string& out, std::string_view s);
// A term's label after the swatch of its colour class (none when `cls` is empty).
void swatch_label(std::string& out, std::string_view cls, std::string_view label);
void integer(std::string& out, std::int64_t v);
// An SVG coordinate, to a tenth of a pixel.
void coord(std::string& out, double v);
// "<rect class=.. x=.. y=.. width=.. height=.." of a chart, left open for
// "/>" or a title.
void rect(std::string& out, std::string_view cls, double x, double y, double w, double h);
// A figure for reading: 4 significant digits, thousands separated from 10,000
// on, an exponent below 0.0001 and from 1e9 on ("19.2", "0.72", "12,350",
// "1.5e-05"); "nan", "inf", "-inf" as such.
void figure(std::string& out, double v);
// A float written once and shown both ways: exact(), as append_number writes
// it (a tooltip), and rounded(), as figure() does (the text).
class Decimal {
 public:
  explicit Decimal(float v);
  void exact(std::string& out) const;
  void rounded(std::string& out) const;
  float value() const { return value_; }

 private:
  float value_;
  char chars_[32];
  std::uint8_t size_ = 0;  // 0: not finite
};
// A discrepancy in percent as the report prints it: 2 decimals.
void percent(std::string& out, float v);

// "period 1 step 2": how titles and captions name a step.
void step_name(std::string& out, const PageStep& s);
void step_name(std::string& out, const budget::TimedStep& when);
// The whole model where a region's index is expected.
inline constexpr int whole_model = -1;
// "Region 10" (the region's zone number) or "Whole model": the start of every key.
void subject(std::string& out, const PageInput& page, int region);
// A region's name by its index, empty when it has none.
std::string_view name_of(const PageInput& page, int region);

// Round axis values: multiples of 1, 2 or 5 times a power of ten (and of at
// least `least`), from at or below `lo` to at or above `hi`, about `count`
// intervals. A single value when lo == hi == 0 is widened to 0..1.
std::vector<double> round_ticks(double lo, double hi, int count, double least = 0.0);

// Where the page is written: the text so far, which goes to the page's
// taker whenever it passes a chunk (nothing without a taker: the page is held
// whole), and the run's threads, which may render regions ahead of it.
class Writing {
 public:
  Writing(std::string& text, const PagePart* part, exec::Pool* pool, unsigned helpers)
      : out(text), part_(part), pool_(pool), helpers_(helpers) {}
  std::string& out;

  // Hands the text so far to the taker once it passes a chunk.
  void spill() {
    if (part_ == nullptr || out.size() < (std::size_t{1} << 20)) return;
    (*part_)(out);
    out.clear();
  }

  // Writes render(i, text) for each region i below `count`, in order. With
  // helpers, batches of regions are rendered by jobs of the pool, at most
  // helpers + 1 batches ahead of the one written (so memory stays a few
  // batches, however many regions), each into a text of its own.
  template <class Render>
  void each_region(std::size_t count, const Render& render) {
    if (pool_ == nullptr || helpers_ == 0 || count < 64) {
      for (std::size_t i = 0; i < count; ++i) {
        render(i, out);
        spill();
      }
      return;
    }
    const std::size_t slots = std::size_t{helpers_} + 1;
    const std::size_t batch = std::clamp<std::size_t>(count / (8 * slots), 8, 128);
    const std::size_t batches = (count + batch - 1) / batch;
    std::vector<std::string> texts(std::min(slots, batches));
    std::deque<exec::Job<void>> jobs;  // after texts: destroyed (so waited for) first
    std::size_t submitted = 0;
    for (std::size_t b = 0; b < batches; ++b) {
      // A slot is reused once the batch before in it has been written.
      for (; submitted < batches && submitted < b + texts.size(); ++submitted) {
        std::string& text = texts[submitted % texts.size()];
        const std::size_t first = submitted * batch, last = std::min(count, first + batch);
        jobs.push_back(pool_->submit([&render, &text, first, last] {
          // Rendered into a string of the job's own (the slot's memory taken
          // over): the slots' strings share cache lines.
          std::string own;
          own.swap(text);
          own.clear();
          for (std::size_t i = first; i < last; ++i) render(i, own);
          text.swap(own);
        }));
      }
      jobs.front().wait();
      jobs.pop_front();
      std::string& text = texts[b % texts.size()];
      if (part_ == nullptr) {
        out += text;
        continue;
      }
      if (!out.empty()) (*part_)(out);
      out.clear();
      (*part_)(text);
    }
  }

 private:
  const PagePart* part_;
  exec::Pool* pool_;
  unsigned helpers_;
};

// The x of each step in the charts over time.
struct Across {
  std::vector<double> x;
  bool by_time = false;
  std::string_view title;  // the axis title, saying what x is and why
};
Across across(const std::vector<PageStep>& steps);

// More steps than this are thinned in the charts, to half as many spans.
inline constexpr std::size_t most_points = 200;
// The regions' charts have hover columns while regions times points stay within this
// (250 regions over 32 steps): each costs about 150 bytes.
inline constexpr std::size_t hover_points = 8000;

// One colour per term of the run, the same in every chart and table: the
// largest terms over the run (IN plus OUT of every step, region and the whole
// model) take the palette's colours in its order, the rest share "others".
// The palette's colours lie apart in OKLab by at least min_colour_distance.
class TermColours {
 public:
  explicit TermColours(const PageInput& page);
  static std::size_t classes();  // coloured classes; class_of(classes()) is "others"
  // A term's colour by its page number in the region terms or the model terms.
  std::size_t region_colour(std::uint32_t t) const {
    return t < region_.size() ? region_[t] : classes();
  }
  std::size_t model_colour(std::uint32_t t) const {
    return t < model_.size() ? model_[t] : classes();
  }
  static std::string_view class_of(std::size_t colour);  // "k3", "kx"
  static std::string_view hex_of(std::size_t colour);    // "#2f6db5"
  void styles(std::string& out) const;

 private:
  std::vector<std::uint8_t> region_, model_;
};
inline constexpr double min_colour_distance = 0.12;

// The discrepancy charts span at least this far either side of zero (in percent).
inline constexpr double least_discrepancy_span = 0.1;

// The 8-class sequential palette of the flow map, light to dark.
inline constexpr int flow_classes = 8;
// Past this many rows and columns the flow map is left out (a cell would be a pixel).
inline constexpr int most_map_slots = 400;

// The flow map of the selected step and, for several steps, the largest flows of the run.
void write_flows(const PageInput& page, const Across& x, std::string& out);
// Over the steps, for a region by its index (or the whole model): IN and OUT by term (the
// rates, or with `totals` a region's volumes to date while every step has them), and the
// discrepancy. Nothing for a single step.
void write_term_chart(const PageInput& page, const TermColours& colours, const Across& x,
                      int region, bool totals, std::string& out);
void write_discrepancy_chart(const PageInput& page, const Across& x, int region, std::string& out);

// Lines over the steps, one per series, on a shared axis with its zero line;
// each series a colour of the palette in its order ("others" grey).
struct Series {
  std::string label;
  std::vector<double> values;  // one per step
  bool others = false;
};
void write_lines_chart(const PageInput& page, const Across& x, const std::vector<Series>& series,
                       std::string_view y_title, std::string_view aria, std::string& out);

// The links of each slot (0 the outside, n + 1 region n), as slices of one list.
struct Neighbours {
  std::vector<std::uint32_t>
      first;  // slot s's links are links[first[s]] ... links[first[s + 1] - 1]
  std::vector<std::uint32_t> links;
};
Neighbours neighbours_of(const PageInput& page);
// A region's net exchange with each neighbouring region and the outside: a
// table at the selected step and, over several steps, a chart of the largest.
void write_region_flows(const PageInput& page, const Neighbours& nb, const Across& x, int region,
                        std::string& out);

// The zones layer by layer in plan view: each zone one shape of its colour
// (runs of cells of a row merged with equal runs of the rows below), named,
// with a legend and each region's net over the run on hover.
void write_zone_map(const PageInput& page, std::string& out);

}  // namespace keduza::report::page
