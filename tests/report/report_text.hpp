// Helpers for the expected report text: lines joined with the report's CR LF.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "budget/legacy_figures.hpp"
#include "budget/presence.hpp"
#include "budget/tables.hpp"

namespace keduza::report::testing {

// Zero in a scaled field of width 15.
inline constexpr std::string_view Z = "  0.0000000E+00";

inline std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const auto line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// Lines of a report text, without their CR LF (a text not ending in CR LF keeps its tail).
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

// A budget row: one blank, the 16-character label, three 15-column fields.
inline std::string row(std::string_view label, std::string_view in, std::string_view out,
                       std::string_view net) {
  return " " + std::string(label) + std::string(in) + std::string(out) + std::string(net);
}

inline std::unique_ptr<budget::Accumulators> tables() {
  return std::make_unique<budget::Accumulators>();
}

// The dialogue's figures of `acc`, with the presence of regions in layers they read.
struct Figures {
  Figures(const budget::Accumulators& acc, budget::Presence layers_held)
      : present(std::move(layers_held)), legacy(acc, present) {}
  // Regions 1..nreg in layers 1..nlay, none present in a layer.
  Figures(const budget::Accumulators& acc, int nlay, int nreg)
      : Figures(acc, budget::Presence({}, 0, 0, nlay, nreg)) {}
  operator const budget::StepFigures&() const { return legacy; }

  budget::Presence present;
  budget::LegacyFigures legacy;
};

}  // namespace keduza::report::testing
