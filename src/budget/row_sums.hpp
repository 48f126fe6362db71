// The exact sums behind a step's figures: each row's IN and OUT before it is
// rounded, for what is derived from them exactly (the volumes, volumes.hpp).
// The exact tables give them; the dialogue's running sums have none.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "budget/exact_sum.hpp"

namespace keduza::budget {

class RowSums {
 public:
  RowSums() = default;
  RowSums(const RowSums&) = delete;
  RowSums& operator=(const RowSums&) = delete;
  virtual ~RowSums() = default;

  // The rows of a block in the order of its figures (StepFigures), `rows` as
  // many as the section's terms. Safe to call from several threads at once.
  virtual void layer_sums(int k, std::size_t n, std::span<Slot> rows) const = 0;
  virtual void region_sums(std::size_t n, std::span<Slot> rows) const = 0;
  virtual void model_sums(std::span<Slot> rows) const = 0;
  // The flows of flow_pairs(), in its order.
  virtual void flow_sums(std::vector<ExactSum>& out) const = 0;
};

}  // namespace keduza::budget
