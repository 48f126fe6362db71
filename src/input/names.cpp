/*
 * Reads short text files line by line and keeps a list of zone names sorted by zone.
 * read_short_lines does the file handling, from line ends to the length limit, and hands each line
 * to a callback that can stop the reading by returning false; the groups reader uses it too. For a
 * names file the callback is Names::take, which inserts each entry in order so that names_of can
 * find it by binary search.
 */
#include "input/names.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "budget/tables.hpp"

namespace keduza::input {
namespace {

// Lets the unique_ptr in read_short_lines close the file on each of its early returns. The pointer
// does not call it when fopen gave null.
struct FileCloser {
  void operator()(std::FILE* f) const { static_cast<void>(std::fclose(f)); }
};

// "zone,name", "Zone Name"...: the first word is "zone" in any case.
bool is_header(std::string_view text) {
  const std::string_view word = text.substr(0, text.find_first_of(" \t,"));
  if (word.size() != 4) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    // tolower is undefined for negative values, which a plain char can have for bytes above 127,
    // hence the cast.
    if (std::tolower(static_cast<unsigned char>(word[k])) != "zone"[k]) return false;
  }
  return true;
}

// The lines of a names file, one at a time.
class Names {
 public:
  Names(const std::string& path, ZoneNames& names, std::int32_t highest)
      : path_(path), names_(names), highest_(highest) {}

  // One line without its end; false with `error` set when it is not of the form.
  bool take(std::string_view line, int number, std::string& error) {
    const std::string_view text = trim_blanks(line.substr(0, line.find('#')));
    if (text.empty()) return true;
    // Blank and comment lines have returned by now, so a header may follow them. Once any other
    // line has been seen, a line starting with "zone" fails as a missing number.
    const bool first = !seen_;
    seen_ = true;
    if (first && is_header(text)) return true;
    const auto where = path_ + ":" + std::to_string(number) + ": ";
    int zone = 0;
    const char* const end = text.data() + text.size();
    const auto [after, ec] = std::from_chars(text.data(), end, zone);
    std::string_view rest(after, static_cast<std::size_t>(end - after));
    // Noted before trimming, which would lose the separator. "12North" has neither blank nor comma
    // and is refused, while "1 , North" has both and gives "North".
    const bool blank = !rest.empty() && (rest.front() == ' ' || rest.front() == '\t');
    rest = trim_blanks(rest);
    const bool comma = !rest.empty() && rest.front() == ',';
    if (comma) rest = trim_blanks(rest.substr(1));
    if (ec != std::errc() || !(blank || comma) || rest.empty()) {
      error = where + "expected a zone number and a name (\"1 North\" or \"1,North\")";
      return false;
    }
    if (zone < 1 || zone > highest_) {
      error =
          where + "zone " + std::to_string(zone) + " is outside 1 to " + std::to_string(highest_);
      return false;
    }
    const auto at = std::ranges::lower_bound(names_, zone, {}, &ZoneName::zone);
    if (at != names_.end() && at->zone == zone) {
      error = where + "zone " + std::to_string(zone) + " is named twice";
      return false;
    }
    // Inserting at the lower bound keeps the list ascending with each zone once, as names_of
    // needs.
    names_.insert(at, ZoneName{zone, std::string(rest)});
    return true;
  }

 private:
  const std::string& path_;
  ZoneNames& names_;
  std::int32_t highest_;
  bool seen_ = false;  // a line with a zone or a header came before
};

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool read_short_lines(const std::string& path, std::string_view kind, std::string_view form,
                      const TakeLine& take, std::string& error) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // On Linux a folder can be opened for reading and fails only at the first read, so it is caught
  // here with a clearer message. If fstat itself fails, reading goes on.
  if (::fstat(::fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": is a folder, not a " + std::string(kind);
    return false;
  }
  auto give = [&](std::string_view line, int number) {
    // The byte order mark would otherwise stand before the first number and keep it from being
    // read.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    return take(line, number, error);
  };
  std::string line;
  int number = 1;
  bool after_cr = false;
  for (int c = 0; (c = std::getc(file.get())) != EOF;) {
    if (after_cr && c == '\n') {  // the LF of a CR LF
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    if (c == '\n' || c == '\r') {
      if (!give(line, number)) return false;
      line.clear();
      ++number;
      continue;
    }
    // Bounds the memory taken by a file without line ends. A line of exactly the limit is
    // accepted; one more byte is refused.
    if (line.size() == max_names_line) {
      error = path + ":" + std::to_string(number) + ": the line is longer than " +
              std::to_string(max_names_line) + " bytes (no line end found); a " +
              std::string(kind) + " holds " + std::string(form);
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
  // getc returns EOF for a read error as well. Checking before the last line is handed over keeps
  // a cut-off line from being taken as whole.
  if (std::ferror(file.get()) != 0) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  // The last line may lack a line end. An empty file gives no lines and succeeds.
  return line.empty() || give(line, number);
}

bool read_names(const std::string& path, ZoneNames& names, std::string& error,
                std::int32_t highest_zone) {
  // After a failure the list holds the entries taken before the faulty line.
  names.clear();
  Names reader(path, names, highest_zone);
  return read_short_lines(
      path, "names file", "lines \"ZONE NAME\"",
      [&](std::string_view line, int number, std::string& why) {
        return reader.take(line, number, why);
      },
      error);
}

std::vector<std::string> names_of(const ZoneNames& names, std::span<const std::int32_t> zones) {
  std::vector<std::string> out(zones.size());
  for (std::size_t n = 0; n < zones.size(); ++n) {
    const auto at = std::ranges::lower_bound(names, zones[n], {}, &ZoneName::zone);
    // A zone without a name keeps its empty string, so the result matches `zones` entry for entry.
    if (at != names.end() && at->zone == zones[n]) out[n] = at->name;
  }
  return out;
}

}  // namespace keduza::input
