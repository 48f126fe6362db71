// The budget as one self-contained HTML page: inline SVG and CSS, no script,
// nothing fetched. It takes its numbers from the figures of each step, as the
// report and the CSV tables do: it shows them rounded for reading, and every
// tooltip carries the exact value as the shortest decimal that reads back to
// the same float ("nan", "inf", "-inf" for the others).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "budget/figures.hpp"
#include "budget/tables.hpp"
#include "budget/time_step.hpp"
#include "budget/volumes.hpp"
#include "budget/workers.hpp"

namespace keduza::report {

// A block as the page shows it: its rows by term (the page's term numbers),
// the sum row and the discrepancy.
struct PageBlock {
  std::vector<std::uint32_t> terms;  // the page's number of each row's term, in row order
  std::vector<budget::Figure> rows;
  budget::Figure sum;
  float discrepancy = 0.0f;
  // A term's row; zeros when the block has none.
  budget::Figure row(std::uint32_t term) const;
};

// A region's (or the whole model's) sums in one step.
struct StepSums {
  float in = 0.0f, out = 0.0f, discrepancy = 0.0f;
};

// One accounted step, as the page keeps it: one allocation, a few floats a
// region, so that many steps stay small.
struct PageStep {
  budget::TimedStep when;
  // The step's terms, as lists of the page's term numbers in row order:
  // PageInput::term_lists[region_terms] and [model_terms].
  std::uint32_t region_terms = 0, model_terms = 0;
  std::uint32_t regions = 0;
  // Region after region: IN by term, OUT by term, SUM IN, SUM OUT, discrepancy;
  // then the whole model's rows (IN, OUT, IN-OUT), its SUM row and discrepancy.
  std::vector<float> figures;
  // Region after region: the volumes to date (the running totals of the CSV
  // tables) IN by term, then OUT by term, in the order of the region terms;
  // empty while they are not known (PageInput::no_volumes).
  std::vector<float> totals;
  // The step's flow along each link (PageInput::links); links first seen later are 0.
  std::vector<float> flows;
  float flow(std::size_t link) const { return link < flows.size() ? flows[link] : 0.0f; }
};

// A flow from one slot into another: 0 the outside, n + 1 the region of index n.
struct FlowLink {
  std::uint32_t from = 0, to = 0;
};

// The flows summed over the run, link by link (PageInput::links), and their
// volumes to date.
struct FlowTotals {
  std::vector<double> rate_sum;
  std::vector<double> volume;  // each rate times the time since the step before
  bool by_volume = true;       // every step had a time, the first after 0, increasing
  bool outside = false;        // some step had a flow with the outside
  double last_time = 0.0;
  std::size_t steps = 0;
  // Each pair's volume to date at the last step, as the flows table totals it
  // (from and to as zone numbers, the total as flow), while every step so far
  // had a length (exact).
  std::vector<budget::FlowPair> to_date;
  bool exact = false;
};

// The zone file as the page maps it: the zone of every cell, layer after
// layer, row after row (as the zone file gives them). A grid of rows and
// columns is drawn to scale with its widths (DELR along a row, DELC along a
// column) when it has them, else with cells of one size; a layered grid of
// cells of any shape with its vertices (x, y pairs; the 1-based vertices of
// cell n of a layer are javert[iavert[n-1]-1] ... javert[iavert[n]-2]).
// `no_plan` says why a grid has no plan to draw.
struct ZoneMap {
  std::vector<std::int32_t> zones;  // empty: no map
  std::vector<double> delr, delc;
  std::vector<double> vertices;
  std::vector<std::int32_t> iavert, javert;
  std::string no_plan;
};

// One run of several on one page, as the page compares them: each region's
// net by term at the run's last step, and the whole model's discrepancy of
// each step (of every step while they are few, else the worst).
struct PageRun {
  std::string name;  // as the CSV tables' run column names it
  std::string file;  // its budget file as the user named it
  std::size_t steps = 0;
  budget::TimedStep last;
  std::vector<std::int32_t> zones;   // the regions of its last step
  std::vector<std::uint32_t> terms;  // the page's region terms of its last step
  std::vector<float> nets;           // region after region: net by term, then SUM IN-OUT
  float worst = 0.0f;                // the worst whole-model discrepancy, non-finite first
  budget::TimedStep worst_step;
  struct Discrepancy {
    budget::TimedStep when;
    float value = 0.0f;
  };
  std::vector<Discrepancy> discrepancies;  // every step's, while at most listed_run_steps
  // Region `zone`'s net of a page term at the last step (0 when it has none),
  // and its SUM IN-OUT; nullopt when the run has no such region.
  std::optional<float> net(std::int32_t zone, std::uint32_t term) const;
  std::optional<float> sum(std::int32_t zone) const;
};
inline constexpr std::size_t listed_run_steps = 12;

struct PageInput {
  std::string zone_file, budget_file;  // as the user named them
  budget::Grid grid;
  ZoneMap map;
  std::vector<std::string> names;     // region n's name at n; empty: none (may be shorter)
  std::vector<std::string> warnings;  // the run's warnings, one line each
  std::vector<std::int32_t> zones;    // the regions' zone numbers, ascending
  std::vector<std::string> region_terms, model_terms;  // term names, in the order first seen
  std::vector<std::string> other_terms;  // names without a report row, first seen first: colours
  std::vector<std::vector<std::uint32_t>> term_lists;  // the steps' lists of terms, each once
  std::vector<PageStep> steps;                         // in file order
  // The selected step (the last one added) in full: its region blocks; its
  // flows are steps.back().flows.
  std::vector<PageBlock> regions;
  // Every pair of slots that had a flow other than 0 in some step, first seen first.
  std::vector<FlowLink> links;
  bool outside = false;                 // the selected step has flows with the outside
  std::vector<budget::FlowPair> pairs;  // a step's pairs: the memory kept from step to step
  FlowTotals totals;
  // Why the volumes to date are not drawn, from the first step that lacks them;
  // empty: every step has them.
  std::string no_volumes;
  // With several runs, each of them in order; the first is the one drawn in
  // full (steps, regions, flows above). Empty or one: a page of one run.
  std::vector<PageRun> runs;
  // Lookups by name and by pair, so that adding a step costs what it holds.
  std::unordered_map<std::string, std::uint32_t> region_term_index, model_term_index;
  std::unordered_map<std::string, std::uint32_t> other_index;      // into other_terms
  std::unordered_map<std::uint64_t, std::uint32_t> link_index;     // from << 32 | to -> link
  std::map<std::vector<std::uint32_t>, std::uint32_t> list_index;  // into term_lists

  std::size_t region_count() const { return zones.size(); }
  // A step's region terms.
  std::span<const std::uint32_t> region_terms_of(const PageStep& s) const;
  // Region n's IN (or OUT) of a term of the page in a step; 0 when the step has no such term.
  float term(const PageStep& s, std::size_t n, std::uint32_t page_term, bool in) const;
  // The same by the term's position j in the step's list.
  float term_at(const PageStep& s, std::size_t n, std::size_t j, bool in) const;
  // Region n's volume to date IN (or OUT) of the term at position j; 0 when not known.
  float total_at(const PageStep& s, std::size_t n, std::size_t j, bool in) const;
  StepSums region_sums(const PageStep& s, std::size_t n) const;
  // The whole model's block of a step, a row of it (zeros when the step has no
  // such term) and its sums.
  PageBlock model(const PageStep& s) const;
  budget::Figure model_row(const PageStep& s, std::uint32_t page_term) const;
  budget::Figure model_row_at(const PageStep& s, std::size_t j) const;
  StepSums model_sums(const PageStep& s) const;
  // The slot of a zone number (0: the outside); npos for a zone that is no region.
  std::size_t slot_of(std::int32_t zone) const;
  // The link of a pair of zone numbers (0: the outside); npos when no step had a
  // flow between them.
  std::size_t flow_index(std::int32_t from, std::int32_t to) const;
  // The selected step's flow between two zone numbers; 0 when none.
  float selected_flow(std::int32_t from, std::int32_t to) const;
};

// Starts a run: the steps added from now on are its own. The first run's
// steps are kept as above; a later run's only as far as PageRun holds them.
// A run before it that added no step is dropped (it was left out).
void begin_page_run(PageInput& page, std::string name, std::string file);

// Adds a step's figures and its volumes (null: none); in the first run it
// becomes the selected step. With the run's workers, the blocks of many
// regions are made by jobs of its pool too (the figures are only read).
void add_page_step(PageInput& page, const budget::StepFigures& figures,
                   const budget::TimedStep& when, const budget::StepVolumes* volumes = nullptr,
                   const budget::Workers& workers = {});

// The whole page, appended to `out`; the caller writes it through the
// program's output path. The region table, the region sections and the flow
// map show the selected step; the charts over time and the whole model show
// every step.
void write_page(const PageInput& page, std::string& out);

// The same page in parts: `part` takes the text whenever about 1 MiB has
// collected (or a batch of regions is rendered), and the rest at the end, so
// a large page is never held whole. With the run's workers, batches of
// regions are rendered by jobs of its pool (workers.helpers() at a time)
// ahead of the one written; the page is the same, byte for byte.
using PagePart = std::function<void(std::string_view)>;
void write_page(const PageInput& page, const PagePart& part, const budget::Workers& workers = {});

}  // namespace keduza::report
