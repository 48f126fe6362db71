// Region names for the tables and the page: a text file of lines "ZONE NAME...",
// where ZONE is 1 to 250 and NAME the rest of the line; "#" starts a comment
// and blank lines are skipped.
//
//   # zone  name
//   1       North basin
//   2       Alluvium, "upper"
#pragma once

#include <string>
#include <vector>

namespace keduza::input {

// Region r's name at r - 1 (empty where none is given). False with `error`
// set ("FILE:LINE: what is wrong") when the file cannot be read or a line is
// not of that form, or a zone is named twice.
bool read_names(const std::string& path, std::vector<std::string>& names, std::string& error);

}  // namespace keduza::input
