/*
 * Steps through a reader's records of one time step and reads each matching body at once. A failed
 * body is turned into a WalkStop in `unread_`, which makes later calls of next() return false and
 * takes the place of the reader's own stop.
 */
#include "support/step_walk.hpp"

namespace keduza::testing {

using input::WalkEnd;

ScanEnd scan_end(const input::WalkStop& stop) {
  switch (stop.why) {
    case WalkEnd::end_of_file:
      return ScanEnd::end_of_file;
    case WalkEnd::truncated:
    case WalkEnd::bad_counts:
    case WalkEnd::bad_method:
    case WalkEnd::bad_list:
    case WalkEnd::bad_values:
    case WalkEnd::cut_entry:
      return ScanEnd::truncated;
    // These leave the switch for the bad_counts result below it.
    case WalkEnd::bad_cell:
    case WalkEnd::bad_layer:
    case WalkEnd::bad_data_count:
    case WalkEnd::bad_entry_count:
      break;
  }
  return ScanEnd::bad_counts;
}

bool StepWalk::next(std::span<float> values, input::RecordInfo& rec) {
  if (unread_) return false;
  const auto of_step = [this](const input::RecordHeader& h) { return h.time_step() == step_; };
  if (!reader_.next_matching(of_step, static_cast<std::int64_t>(values.size_bytes()), rec)) {
    return false;
  }
  const input::BodyResult read = reader_.read_body(rec, values);
  switch (read.status) {
    case input::BodyStatus::ok:
      return true;
    case input::BodyStatus::too_short:
      // A short body is placed at the start of its record, while a bad cell or layer keeps the
      // position and value that read_body reports.
      unread_ = {WalkEnd::truncated, rec.record_position, 0};
      break;
    case input::BodyStatus::bad_cell:
      unread_ = {WalkEnd::bad_cell, read.position, read.value};
      break;
    case input::BodyStatus::bad_layer:
      unread_ = {WalkEnd::bad_layer, read.position, read.value};
      break;
  }
  return false;
}

}  // namespace keduza::testing
