// A time step of the simulation, the unit every output reports.
#pragma once

#include <cstdint>
#include <optional>

namespace keduza::budget {

// A stress period and a time step within it, in this order everywhere (a
// budget file's record header stores them the other way round).
struct TimeStep {
  std::int32_t period = 0;
  std::int32_t step = 0;
  friend bool operator==(const TimeStep&, const TimeStep&) = default;
};

// A reported step as the outputs head it: with the total simulation time at
// its end, where the budget file records it.
struct TimedStep {
  TimeStep step;
  std::optional<double> time;
};

}  // namespace keduza::budget
