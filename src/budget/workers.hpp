// How a run shares its work between threads: decided once per run, from the
// machine's cores and the grid's size, and handed to every step that can use
// a second thread (the zone file, the accounting, the report).
#pragma once

#include <cstddef>
#include <span>

namespace keduza::budget {

struct Workers {
  // Below this many cells a record is accounted in well under a millisecond:
  // a second thread would not pay for itself.
  static constexpr std::size_t two_thread_cells = std::size_t{1} << 16;
  // The report is rendered on the calling thread and at most this many more.
  static constexpr int max_helpers = 3;

  // Threads besides the calling one that may render the report.
  int helpers = 0;
  // A second record buffer of the grid's size: with it the zone file is read
  // in two halves and the records accounted in two lanes. Empty: one thread.
  std::span<float> spare{};
  // Memory the outputs may render into between steps, once a step's records
  // are accounted (fresh memory is slow to touch): the record buffers. Empty:
  // the outputs render into memory of their own.
  std::span<char> scratch{};

  bool two_lanes() const { return !spare.empty(); }

  // Helper threads the machine allows: one per further core, up to max_helpers.
  static int helpers_for(unsigned cores) {
    if (cores <= 1) return 0;
    return static_cast<int>(cores - 1 < max_helpers ? cores - 1 : max_helpers);
  }
  // The same threads for work that overlaps the next step's accounting, which
  // fills the record buffers meanwhile.
  Workers without_scratch() const {
    Workers w = *this;
    w.scratch = {};
    return w;
  }

  // Whether a grid of `cells` is worth a second record buffer.
  bool wants_spare(std::size_t cells) const { return helpers > 0 && cells >= two_thread_cells; }
};

}  // namespace keduza::budget
