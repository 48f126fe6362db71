/*
 * Hands out zeroed arrays of Slots cut from blocks that are freed only with the store. After
 * give_back the positions start over at 0, and place resets the Slots already made there instead
 * of constructing them again. Between calls placed_ never exceeds constructed_.
 */
#include "budget/slot_store.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace keduza::budget {

namespace {

constexpr std::size_t huge = std::size_t{2} << 20;
// Small tables share a block of this many sums.
constexpr std::size_t small_block_sums = 32;

}  // namespace

void SlotStore::Free::operator()(void* p) const {
  std::free(p);
}

SlotStore::SlotStore(std::size_t slots) : slots_(std::max<std::size_t>(slots, 1)) {
  const std::size_t sum_bytes = slots_ * sizeof(Slot);
  if (sum_bytes * small_block_sums < huge) {
    per_block_ = small_block_sums;
    block_bytes_ = sum_bytes * per_block_;
  } else {
    // Blocks of at least 8 MiB in huge pages: a few faults for many sums.
    const std::size_t bytes = std::max(sum_bytes, 4 * huge);
    // Rounded up because aligned_alloc is given 2 MiB as its alignment. A 3 MiB sum gets an 8 MiB
    // block that holds 2, a 9 MiB sum a 10 MiB block that holds 1.
    block_bytes_ = (bytes + huge - 1) / huge * huge;
    per_block_ = block_bytes_ / sum_bytes;
  }
}

SlotStore::~SlotStore() {
  // Goes by constructed_, not placed_, as sums given back still hold live Slots.
  for (std::size_t s = 0; s < constructed_; ++s) std::destroy_n(at(s), slots_);
}

Slot* SlotStore::at(std::size_t sum) const {
  auto* block = static_cast<Slot*>(blocks_[sum / per_block_].get());
  return block + (sum % per_block_) * slots_;
}

std::span<Slot> SlotStore::place() {
  const std::size_t sum = placed_;
  if (sum / per_block_ >= blocks_.size()) {
    void* p =
        block_bytes_ >= huge ? std::aligned_alloc(huge, block_bytes_) : std::malloc(block_bytes_);
    if (p == nullptr) throw std::bad_alloc();
    if (block_bytes_ >= huge) ::madvise(p, block_bytes_, MADV_HUGEPAGE);
    blocks_.emplace_back(p);
  }
  Slot* slots = at(sum);
  if (sum < constructed_) {
    std::fill_n(slots, slots_, Slot{});
  } else {
    std::uninitialized_value_construct_n(slots, slots_);
    constructed_ = sum + 1;
  }
  ++placed_;
  return {slots, slots_};
}

}  // namespace keduza::budget
