#include "report/values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace keduza::report {

void append_number(std::string& out, float v) {
  if (v == 0.0f && !std::signbit(v)) {
    out += '0';  // most of a large table
    return;
  }
  if (std::isnan(v)) {
    out += "nan";  // to_chars may write "-nan"
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_time(std::string& out, double t) {
  // Only values in the float's range are converted: beyond it the cast is undefined.
  const bool in_range = !std::isfinite(t) || std::fabs(t) <= std::numeric_limits<float>::max();
  if (in_range && static_cast<double>(static_cast<float>(t)) == t) {
    append_number(out, static_cast<float>(t));
    return;
  }
  if (std::isnan(t)) {
    append_number(out, std::numeric_limits<float>::quiet_NaN());
    return;
  }
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, t);
  out.append(buf, r.ptr);
}

}  // namespace keduza::report
