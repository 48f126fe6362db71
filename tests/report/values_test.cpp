// How the tables and the page write printed numbers and times.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "report/values.hpp"

namespace {

TEST(Values, NumbersAndTimes) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double time;
    const char* text;
  } times[] = {
      {double{0.1f}, "0.1"},  // read as a 32-bit value: written as that float
      {0.1, "0.1"},          {0.30000000000000004, "0.30000000000000004"},
      {1e300, "1e+300"},  // beyond the float's range: the double
      {86400.0, "86400"},    {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-inf, "-inf"},
  };
  for (const auto& c : times) {
    std::string out;
    keduza::report::append_time(out, c.time);
    EXPECT_EQ(out, c.text) << c.text;
  }
  const struct {
    float v;
    const char* text;
  } numbers[] = {{0.0f, "0"},
                 {-0.0f, "-0"},
                 {1.5f, "1.5"},
                 {0.1f, "0.1"},
                 {-std::numeric_limits<float>::quiet_NaN(), "nan"}};
  for (const auto& c : numbers) {
    std::string out;
    keduza::report::append_number(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

}  // namespace
