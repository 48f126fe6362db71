// The sums of a step's terms, a Slot per slot each, laid one after another in
// blocks of memory that stay for the run: a fresh 4 KiB page costs 13-18 us on
// the machines this runs on, so a table of tens of megabytes made per term and
// per step would cost more than its sums. Blocks of 2 MiB or more ask the
// kernel for huge pages; a sum's memory is touched only once it is placed.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "budget/exact_sum.hpp"

namespace keduza::budget {

class SlotStore {
 public:
  explicit SlotStore(std::size_t slots);
  SlotStore(const SlotStore&) = delete;
  SlotStore& operator=(const SlotStore&) = delete;
  ~SlotStore();

  // A new sum of zeros; its address stays until the sums are given back.
  std::span<Slot> place();
  // Every sum given back: their memory serves the next ones placed.
  void give_back() { placed_ = 0; }

 private:
  struct Free {
    void operator()(void* p) const;
  };
  std::size_t slots_;
  std::size_t per_block_;    // sums a block holds
  std::size_t block_bytes_;  // rounded to huge pages when large
  std::vector<std::unique_ptr<void, Free>> blocks_;
  std::size_t placed_ = 0;
  std::size_t constructed_ = 0;  // sums whose Slots were made (given back ones stay made)

  Slot* at(std::size_t sum) const;
};

}  // namespace keduza::budget
