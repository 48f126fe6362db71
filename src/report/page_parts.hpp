// Pieces of the HTML page shared by its sections (internal to src/report).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/page.hpp"

namespace keduza::report::page {

// Text content or an attribute value: escaped, and any byte that is not valid
// UTF-8 (or a character XML forbids) replaced, so the page always parses.
void text(std::string& out, std::string_view s);
void integer(std::string& out, std::int64_t v);
// An SVG coordinate, to a tenth of a pixel.
void coord(std::string& out, double v);
// "<rect class=.. x=.. y=.. width=.. height=.." of a chart, left open for
// "/>" or a title.
void rect(std::string& out, std::string_view cls, double x, double y, double w, double h);
// A legend or axis figure: three significant digits (not a table value).
void rounded(std::string& out, double v);

// "period 1 step 2": how titles and captions name a step.
void step_name(std::string& out, const PageStep& s);

// The 8-class sequential palette of the flow map, light to dark.
inline constexpr int flow_classes = 8;

// The flow map of the last step.
void write_flows(const PageInput& page, std::string& out);
// Storage and net flow over the steps, per region and for the whole model.
void write_series(const PageInput& page, std::string& out);

}  // namespace keduza::report::page
