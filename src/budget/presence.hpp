// Which regions have cells in which layers. The zones are the same for every
// step of a run, so this is found once, in one pass over the zone array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace keduza::budget {

// present[(k - 1) * nreg + (i - 1)]: region i has a cell in layer k. One pass over the zones.
std::vector<unsigned char> presence(std::span<const std::int32_t> zones, int ncol, int nrow,
                                    int nlay, int nreg);

// For layers 1..nlay and regions 1..nreg as far as the tables hold them (80 and 250).
class Presence {
 public:
  Presence(std::span<const std::int32_t> zones, int ncol, int nrow, int nlay, int nreg);
  int nlay() const { return nlay_; }
  int nreg() const { return nreg_; }
  bool operator()(int k, int i) const {
    return flags_[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(nreg_) +
                  static_cast<std::size_t>(i - 1)] != 0;
  }

 private:
  int nlay_;
  int nreg_;
  std::vector<unsigned char> flags_;
};

}  // namespace keduza::budget
