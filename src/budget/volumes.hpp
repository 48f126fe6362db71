// Volumes over a run: each row's rate times the step's length (DELT), and the
// running total of those volumes over every step of the file so far, for
// each row of the CSV tables (region x layer x term, IN and OUT, and each
// flow between regions). Each is the exact value rounded once: the volume
// from the exact rate sum where the tables hold one (RowSums), else from
// the printed rate (the dialogue's figures, --legacy), and the total the
// exact sum of the exact volumes (product_sum.hpp).
//
//   rates 1.5 and 2.5 over steps of 10 and 20 days: volumes 15 and 50,
//   totals 15 and 65.
//
// Totals are kept by term name, so a term missing from a step adds nothing
// and goes on where it comes again; a step without a length leaves its
// volumes unknown, and so every total from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "budget/figures.hpp"
#include "budget/product_sum.hpp"
#include "budget/workers.hpp"

namespace keduza::budget {

// A row's volumes in one step and its totals to date.
struct RowVolumes {
  float volume_in = 0.0f;
  float volume_out = 0.0f;
  float total_in = 0.0f;
  float total_out = 0.0f;
};

// A flow's volume in one step and its total to date.
struct FlowVolumes {
  float volume = 0.0f;
  float total = 0.0f;
};

// One step's volumes, block by block in the order of its figures.
class StepVolumes {
 public:
  // Whether the step had a length: else its volumes are unknown.
  bool volumes() const { return volumes_; }
  // Whether every step so far had one: else the totals are unknown.
  bool totals() const { return totals_; }

  // The rows of a block (as many as its figures' rows; empty while unknown).
  std::span<const RowVolumes> layer(int k, std::size_t n) const;
  std::span<const RowVolumes> region(std::size_t n) const;
  std::span<const RowVolumes> model() const;
  // The flows of the figures' flow_pairs(), in its order.
  std::span<const FlowVolumes> flows() const { return flows_; }

 private:
  friend class RunVolumes;
  std::span<const RowVolumes> block(std::size_t b) const;

  bool volumes_ = false;
  bool totals_ = false;
  const std::vector<std::int32_t>* layer_blocks_ = nullptr;  // the run's (RunVolumes)
  int layers_ = 0;
  std::size_t region_base_ = 0;   // the first region block
  std::size_t terms_ = 0;         // rows of a region's block
  std::size_t model_first_ = 0;   // the model's first row
  std::vector<RowVolumes> rows_;  // block after block; the model's last
  std::vector<FlowVolumes> flows_;
};

// The running totals of a run.
class RunVolumes {
 public:
  RunVolumes() = default;
  RunVolumes(const RunVolumes&) = delete;
  RunVolumes& operator=(const RunVolumes&) = delete;

  // Adds a step of `length` (none: the file does not record it) and puts its
  // volumes into `into`, which must not be read meanwhile. The regions and
  // layers are the run's: the same in every step. Blocks are shared out in
  // jobs of `workers.pool`.
  void add_step(const StepFigures& figures, std::optional<double> length, StepVolumes& into,
                const Workers& workers = {});
  // The totals are unknown from now on (a step before was not accounted).
  void lose_totals() { totals_known_ = false; }

 private:
  struct Totals {
    ProductSum in;
    ProductSum out;
  };

  // The run's id of each row's term (by name), new ones numbered on from `known.size()`.
  static std::vector<std::uint32_t> ids(std::span<const TermRow> rows,
                                        std::unordered_map<std::string, std::uint32_t>& known);
  void shape(const StepFigures& figures);

  bool totals_known_ = true;
  bool shaped_ = false;
  std::vector<std::int32_t> layer_blocks_;  // region n's block in layer k at n * layers + k - 1; -1
  std::size_t blocks_ = 0;                  // layer blocks present, then one per region
  std::unordered_map<std::string, std::uint32_t> region_ids_;
  std::unordered_map<std::string, std::uint32_t> model_ids_;
  // By region term id, block by block (layer blocks where present, then regions).
  std::vector<std::vector<Totals>> region_totals_;
  std::vector<Totals> model_totals_;  // by model term id
  std::unordered_map<std::uint64_t, std::uint32_t> flow_ids_;
  std::vector<ProductSum> flow_totals_;
  std::vector<FlowPair> pairs_;  // a step's, kept for their memory
  std::vector<ExactSum> flow_sums_;
};

}  // namespace keduza::budget
