/*
 * Turns one step's rates into volumes and running totals, laid out in a single flat array: the
 * layer blocks that exist, one block per region, then the model's rows. The first step fixes that
 * layout, and the totals are stored by the same block numbers, so later steps must have the same
 * regions and layers. Each step maps its term names to run-wide ids, sizes all storage, then fills
 * region blocks in pool jobs while the calling thread does its own share, the model and the flows.
 * The accessors cut spans out of the flat array and give empty ones when the step had no length.
 */
#include "budget/volumes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "budget/row_sums.hpp"
#include "exec/pool.hpp"

namespace keduza::budget {

namespace {

bool is_zero(const ExactSum& s) {
  // An unpaired sum is never taken for zero, whatever its parts, so it goes the full way through
  // the product.
  return s.paired() && s.hi() == 0.0 && s.lo() == 0.0;
}

// A rate's volume rounded once; with `total`, added to it too and the total rounded.
std::pair<float, float> volume_of(const ExactSum& rate, double length, ProductSum* total) {
  // Zero times a finite length adds nothing, so the total is only read back. An infinite or NaN
  // length must take the full product, since zero times it is not zero.
  if (is_zero(rate) && std::isfinite(length)) {  // most rows: a term the block has none of
    return {0.0f, total != nullptr ? total->rounded() : 0.0f};
  }
  ProductSum volume;
  volume.add_product(rate, length);
  if (total == nullptr) return {volume.rounded(), 0.0f};
  // The total takes the unrounded product, not the float returned beside it, so rounding errors do
  // not pile up from step to step.
  total->add(volume);
  return {volume.rounded(), total->rounded()};
}

// A row's volumes from its exact rates; with `totals`, added to them too.
template <class Totals>
RowVolumes row_volumes(const Slot& rate, double length, Totals* totals) {
  const auto [in, total_in] = volume_of(rate.in, length, totals != nullptr ? &totals->in : nullptr);
  const auto [out, total_out] =
      volume_of(rate.out, length, totals != nullptr ? &totals->out : nullptr);
  return {in, out, total_in, total_out};
}

// A printed figure as the exact rate it stands for.
Slot slot_of(const Figure& f) {
  // Widening a float to double is exact, so nothing is rounded again before the multiplication.
  Slot s;
  s.in.add(static_cast<double>(f.in));
  s.out.add(static_cast<double>(f.out));
  return s;
}

}  // namespace

std::span<const RowVolumes> StepVolumes::block(std::size_t b) const {
  // A step without a length clears the rows but leaves the offsets of an earlier step in place, so
  // this test has to come before they are used.
  if (rows_.empty()) return {};
  return std::span<const RowVolumes>(rows_).subspan(b * terms_, terms_);
}

std::span<const RowVolumes> StepVolumes::layer(int k, std::size_t n) const {
  // The block map belongs to the RunVolumes that filled this object, so that one must outlive it.
  // A layer out of range, or one where the region has no block (-1), gives an empty span.
  if (layer_blocks_ == nullptr || k < 1 || k > layers_) return {};
  const std::size_t at = n * static_cast<std::size_t>(layers_) + static_cast<std::size_t>(k - 1);
  if (at >= layer_blocks_->size() || (*layer_blocks_)[at] < 0) return {};
  return block(static_cast<std::size_t>((*layer_blocks_)[at]));
}

std::span<const RowVolumes> StepVolumes::region(std::size_t n) const {
  return block(region_base_ + n);
}

std::span<const RowVolumes> StepVolumes::model() const {
  if (rows_.empty()) return {};
  return std::span<const RowVolumes>(rows_).subspan(model_first_);
}

std::vector<std::uint32_t> RunVolumes::ids(std::span<const TermRow> rows,
                                           std::unordered_map<std::string, std::uint32_t>& known) {
  std::vector<std::uint32_t> out;
  out.reserve(rows.size());
  std::unordered_map<std::string, int> seen;  // a name twice in a step: two terms
  for (const TermRow& row : rows) {
    std::string key = row.name;
    // The second "WELLS" of a step gets the key "WELLS" plus a newline and 1, so each repeat keeps
    // its own total, matched by its order among the same names.
    if (const int times = seen[key]++; times > 0) key += '\n' + std::to_string(times);
    const auto next = static_cast<std::uint32_t>(known.size());
    // A known name keeps its old id and `next` goes unused; a new one gets the next free index,
    // which is why the totals can be plain vectors indexed by id.
    out.push_back(known.try_emplace(std::move(key), next).first->second);
  }
  return out;
}

// Numbers the blocks once per run. With three layers, region 0 in layers 1 and 3 and region 1 in
// layer 2, the map is 0, -1, 1, -1, 2, -1; the region blocks follow as 3 and 4, so blocks_ is 5.
void RunVolumes::shape(const StepFigures& figures) {
  const std::size_t nreg = figures.regions().size();
  const int nlay = figures.layers();
  layer_blocks_.assign(nreg * static_cast<std::size_t>(std::max(nlay, 0)), -1);
  std::int32_t b = 0;
  for (std::size_t n = 0; n < nreg; ++n) {
    for (int k = 1; k <= nlay; ++k) {
      if (figures.present(k, n)) {
        layer_blocks_[n * static_cast<std::size_t>(nlay) + static_cast<std::size_t>(k - 1)] = b++;
      }
    }
  }
  blocks_ = static_cast<std::size_t>(b) + nreg;
  shaped_ = true;
}

void RunVolumes::add_step(const StepFigures& figures, std::optional<double> length,
                          StepVolumes& into, const Workers& workers) {
  if (!shaped_) shape(figures);
  const std::size_t nreg = figures.regions().size();
  const int nlay = figures.layers();
  into.layer_blocks_ = &layer_blocks_;
  into.layers_ = nlay;
  into.region_base_ = blocks_ - nreg;
  into.volumes_ = length.has_value();
  // Nothing here sets this back to true: one step without a length ends the totals for the rest of
  // the run.
  if (!length) totals_known_ = false;
  into.totals_ = totals_known_;
  into.rows_.clear();
  into.flows_.clear();
  if (!length) return;
  const double delt = *length;
  const bool totals = totals_known_;

  const std::span<const TermRow> region_rows = figures.region_terms();
  const std::span<const TermRow> model_rows = figures.model_terms();
  const std::size_t terms = region_rows.size();
  const std::vector<std::uint32_t> region_ids = ids(region_rows, region_ids_);
  const std::vector<std::uint32_t> model_ids = ids(model_rows, model_ids_);
  // All growth of the totals happens before any job starts, because the jobs keep pointers into
  // these vectors. A term first met in a late step gets a fresh total for every block.
  if (totals) {
    region_totals_.resize(region_ids_.size());
    for (const std::uint32_t id : region_ids) {
      if (region_totals_[id].empty()) region_totals_[id].resize(blocks_);
    }
    model_totals_.resize(model_ids_.size());
  }
  into.terms_ = terms;
  into.model_first_ = blocks_ * terms;
  // Sized once, ahead of the jobs, so that they can write their own rows without the array moving.
  into.rows_.assign(blocks_ * terms + model_rows.size(), RowVolumes{});

  const RowSums* sums = figures.row_sums();
  // Region n's blocks, layer by layer, then over all layers.
  const auto region_blocks = [&](std::size_t first, std::size_t last) {
    // Scratch space is local to each call, so jobs running at the same time share none of it.
    std::vector<Slot> slots(std::max<std::size_t>(terms, 1));
    std::vector<Figure> printed(slots.size());
    const auto fill = [&](std::size_t b) {
      for (std::size_t i = 0; i < terms; ++i) {
        // With exact sums the slots are already filled; otherwise each printed figure is converted
        // into its slot first.
        const Slot& rate = sums != nullptr ? slots[i] : (slots[i] = slot_of(printed[i]));
        Totals* t = totals ? &region_totals_[region_ids[i]][b] : nullptr;
        into.rows_[b * terms + i] = row_volumes(rate, delt, t);
      }
    };
    for (std::size_t n = first; n < last; ++n) {
      for (int k = 1; k <= nlay; ++k) {
        const std::int32_t b =
            layer_blocks_[n * static_cast<std::size_t>(nlay) + static_cast<std::size_t>(k - 1)];
        if (b < 0) continue;
        if (sums != nullptr) {
          sums->layer_sums(k, n, slots);
        } else {
          figures.layer_block(k, n, printed);
        }
        fill(static_cast<std::size_t>(b));
      }
      if (sums != nullptr) {
        sums->region_sums(n, slots);
      } else {
        figures.region_block(n, printed);
      }
      fill(into.region_base_ + n);
    }
  };
  // A few jobs of about as many blocks each; small runs on this thread alone.
  const std::size_t parts =
      blocks_ * terms < 4096 ? 1 : std::clamp<std::size_t>(nreg, 1, workers.helpers() + 1);
  std::vector<exec::Job<void>> jobs;
  for (std::size_t p = 1; p < parts; ++p) {
    jobs.push_back(
        workers.pool->submit([&, p] { region_blocks(nreg * p / parts, nreg * (p + 1) / parts); }));
  }
  region_blocks(0, nreg / parts);

  // The whole model and the flows here meanwhile.
  {
    std::vector<Slot> slots(std::max<std::size_t>(model_rows.size(), 1));
    std::vector<Figure> printed(slots.size());
    if (sums != nullptr) {
      sums->model_sums(slots);
    } else {
      figures.model_block(printed);
    }
    for (std::size_t i = 0; i < model_rows.size(); ++i) {
      const Slot& rate = sums != nullptr ? slots[i] : (slots[i] = slot_of(printed[i]));
      // The model's rows lie behind every region block, so writing them does not collide with jobs
      // still running.
      into.rows_[into.model_first_ + i] =
          row_volumes(rate, delt, totals ? &model_totals_[model_ids[i]] : nullptr);
    }
  }
  figures.flow_pairs(pairs_);
  if (sums != nullptr) sums->flow_sums(flow_sums_);
  into.flows_.resize(pairs_.size());
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    // The pair packed into one key, `from` in the high half: 2 to 3 gives 2 * 2^32 + 3 =
    // 8589934595. The casts to unsigned stop a negative `to` from spreading its sign bits over the
    // high half.
    const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(pairs_[i].from)} << 32) |
                              static_cast<std::uint32_t>(pairs_[i].to);
    ExactSum printed;
    if (sums == nullptr) printed.add(static_cast<double>(pairs_[i].flow));
    ProductSum* total = nullptr;
    if (totals) {
      const auto next = static_cast<std::uint32_t>(flow_totals_.size());
      const auto [at, fresh] = flow_ids_.try_emplace(key, next);
      // The new id equals the old size, so exactly one total must be appended for each new key.
      // The pointer is taken after that, since appending may move the vector.
      if (fresh) flow_totals_.emplace_back();
      total = &flow_totals_[at->second];
    }
    const auto [volume, to_date] =
        volume_of(sums != nullptr ? flow_sums_[i] : printed, delt, total);
    into.flows_[i] = {volume, to_date};
  }
  // The jobs hold references to this call's locals and write into `into`, so they must all be
  // finished before returning.
  for (exec::Job<void>& job : jobs) job.wait();
}

}  // namespace keduza::budget
