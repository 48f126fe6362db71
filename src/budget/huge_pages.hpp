// An allocator for the large arrays of a run: a block of 2 MiB or more is
// aligned to huge pages and asks the kernel for them, so a table of tens of
// megabytes costs a few page faults instead of thousands (a fresh 4 KiB page
// costs 13-18 us on the machines this runs on). Smaller blocks come from malloc.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace keduza::budget {

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t huge = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  explicit HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= huge) {
      p = std::aligned_alloc(huge, (bytes + huge - 1) / huge * huge);
      if (p != nullptr) ::madvise(p, (bytes + huge - 1) / huge * huge, MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

template <class T>
using LargeVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace keduza::budget
