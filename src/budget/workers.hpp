// What a run lends each step for sharing out its work: the run's pool of
// threads and the memory the extra work needs. Decided once per run, from the
// pool and the grid's size, and handed to the zone file, the accounting and
// the outputs; whatever they share out runs on the pool (exec/pool.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "exec/pool.hpp"

namespace keduza::budget {

struct Workers {
  // Below this many cells a record is accounted in well under a millisecond:
  // a second lane would not pay for itself.
  static constexpr std::size_t two_thread_cells = std::size_t{1} << 16;
  // A report is rendered by the thread that writes it and at most this many
  // of the pool's jobs besides (each in its own part of the ring of buffers).
  static constexpr unsigned max_helpers = 3;

  // The run's threads; none: everything on the calling thread.
  exec::Pool* pool = nullptr;
  // A second record buffer of the grid's size: with it the zone file is read
  // in two halves and the records accounted in two lanes. Empty: one lane.
  std::span<float> spare{};
  // Memory the outputs may render into between steps, once a step's records
  // are accounted (fresh memory is slow to touch): the record buffers. Empty:
  // the outputs render into memory of their own.
  std::span<char> scratch{};

  // Jobs a report may submit to render its parts.
  unsigned helpers() const { return pool == nullptr ? 0 : std::min(pool->workers(), max_helpers); }
  // Whether work is shared out in two lanes (a second thread and a second buffer).
  bool two_lanes() const { return pool != nullptr && pool->workers() > 0 && !spare.empty(); }

  // The same threads for work that overlaps the next step's accounting, which
  // fills the record buffers meanwhile.
  Workers without_scratch() const {
    Workers w = *this;
    w.scratch = {};
    return w;
  }

  // Whether a grid of `cells` is worth a second record buffer.
  bool wants_spare(std::size_t cells) const {
    return pool != nullptr && pool->workers() > 0 && cells >= two_thread_cells;
  }
};

}  // namespace keduza::budget
