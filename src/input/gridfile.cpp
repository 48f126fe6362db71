/*
 * Reads a binary grid file into a Grid: four text lines of fixed length, then definition lines
 * that describe the items, then the items' data back to back. GridFileReader works in stages whose
 * order matters: the head gives the number and length of the definition lines, these give each
 * item's type, size and offset, the counts give the array sizes, and the connection checks need
 * the finished arrays. The first of these stages to fail leaves its message in failure_ and ends
 * the read without a grid. The items for drawing come last, and trouble with them costs the plan
 * but not the grid.
 */
#include "input/gridfile.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>

#include "input/budgetfile.hpp"
#include "textio/printable.hpp"

namespace keduza::input {
namespace {

// Each of the four lines that open the file.
constexpr std::int64_t head_line_size = 50;
// The definition lines start at this byte, 200 counted from 0.
constexpr std::int64_t head_size = 4 * head_line_size;

enum class ItemType { integer, double_ };

// One defined item: where its data lies and how many values it holds.
struct Item {
  std::string name;
  ItemType type = ItemType::integer;
  // The product of the dimensions: 1 for a scalar, which has none, and 0 when a dimension is 0.
  std::int64_t count = 0;
  std::int64_t offset = 0;  // 0-based byte of its first value
  std::int64_t line = 0;    // its definition line, 1-based among them
};

// Bytes per value in the file. integers() and doubles() read straight into vectors of std::int32_t
// and double, so the sizes must match those types.
std::int64_t value_size(ItemType type) {
  return type == ItemType::integer ? 4 : 8;
}

// The text of a line: up to a '#', without the trailing blanks, line feeds and
// NULs that pad it.
std::string_view line_text(std::string_view line) {
  // Without a '#' find gives npos, and substr then keeps the whole line.
  line = line.substr(0, line.find('#'));
  // The length 4 is needed: a view built from the bare literal would end at its NUL, and NUL
  // padding would stay on the line.
  const auto last = line.find_last_not_of(std::string_view(" \n\r\0", 4));
  return last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
}

// Splits at blanks only: a run of blanks gives no empty token, and a tab stays part of its token.
// The tokens are views into the caller's buffer, which must outlive them.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', p);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    p = end;
  }
  return tokens;
}

// The whole token must be a number that fits in 64 bits: "12x", "+5" and an empty token all give
// nullopt, because from_chars takes no plus sign and must stop exactly at the token's end.
std::optional<std::int64_t> integer_of(std::string_view token) {
  std::int64_t v = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// The items the page draws the cells with: kept when present, never required.
bool is_plan_item(std::string_view name) {
  return name == "DELR" || name == "DELC" || name == "VERTICES" || name == "IAVERT" ||
         name == "JAVERT";
}

// What the item names the kind of grid needs, in the order they are checked.
struct Needs {
  const char* cells;  // NCELLS or NODES
  std::vector<const char*> counts;
};

// Names only what differs between the kinds; NJA, IA and JA are needed by all three and are added
// in read_definitions.
Needs needs_of(GridKind kind) {
  switch (kind) {
    case GridKind::dis:
      return {"NCELLS", {"NLAY", "NROW", "NCOL"}};
    case GridKind::disv:
      return {"NCELLS", {"NLAY", "NCPL"}};
    case GridKind::disu:
      break;
  }
  return {"NODES", {}};
}

// a x b, or nullopt when that does not fit in 64 bits.
std::optional<std::int64_t> checked_product(std::int64_t a, std::int64_t b) {
  std::int64_t n = 0;
  if (__builtin_mul_overflow(a, b, &n)) return std::nullopt;
  return n;
}

// How many times `cell` stands in a sorted row.
std::int64_t times_in(std::span<const std::int32_t> sorted_row, std::int32_t cell) {
  // The row must be sorted, as this is a binary search. In the row 2 5 5 9, cell 5 gives 2 and
  // cell 7 gives 0.
  const auto [first, last] = std::equal_range(sorted_row.begin(), sorted_row.end(), cell);
  return last - first;
}

std::string times_text(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " TIME" : " TIMES");
}

// The end of a message on a product of counts: its value, or that it is beyond 64 bits.
std::string cells_text(std::optional<std::int64_t> product) {
  return product ? " = " + std::to_string(*product) : ", A PRODUCT BEYOND 64 BITS";
}

// Made for one call of read(): items_ fills up during it and is not reset.
class GridFileReader {
 public:
  explicit GridFileReader(std::string path) : path_(std::move(path)) {}

  GridFileRead read() {
    std::string why;
    file_ = OpenBudgetFile::open(path_, why);
    if (!file_) return fail("THE GRID FILE " + path_ + " CANNOT BE READ: " + why);
    size_ = file_->size();
    Grid grid;
    // The chain stops at the first stage that returns false, so failure_ holds that stage's
    // message and no later stage works with counts that were not checked.
    if (!read_head(grid) || !read_definitions() || !read_counts(grid) || !read_connections(grid) ||
        !check_connections(grid)) {
      return {std::nullopt, std::move(failure_)};
    }
    // Runs once the grid is accepted, so the counts it sizes the plan by are known to be 1 or
    // more.
    read_plan(grid);
    return {std::move(grid), {}};
  }

 private:
  GridFileRead fail(std::string message) { return {std::nullopt, std::move(message)}; }
  // Returns false so that a stage can store its message and stop in a single return statement.
  bool failed(const std::string& where, const std::string& what) {
    failure_ = "THE GRID FILE " + path_ + ": " + where + ": " + what;
    return false;
  }
  bool item_failed(const std::string& name, const std::string& what) {
    return failed("ITEM " + name, what);
  }

  // The four opening lines: the kind of grid, VERSION, NTXT and LENTXT.
  bool read_head(Grid& grid) {
    std::array<char, head_size> bytes{};
    const std::int64_t got = file_->read_at(bytes.data(), head_size, 0);
    static constexpr const char* names[] = {"GRID", "VERSION", "NTXT", "LENTXT"};
    std::array<std::int64_t, 4> numbers{};
    for (std::int64_t k = 0; k < 4; ++k) {
      const std::string where =
          "LINE " + std::to_string(k + 1) + " (" + names[static_cast<std::size_t>(k)] + ")";
      if (got < (k + 1) * head_line_size) {
        return failed(where, got <= k * head_line_size
                                 ? "MISSING: THE FILE ENDS BEFORE IT"
                                 : "CUT: THE FILE ENDS INSIDE ITS " +
                                       std::to_string(head_line_size) + " BYTES");
      }
      const auto tokens =
          tokens_of(line_text(std::string_view(bytes.data() + k * head_line_size, head_line_size)));
      if (tokens.size() != 2 || tokens[0] != names[static_cast<std::size_t>(k)]) {
        return failed(where,
                      k == 0 ? "NOT \"GRID DIS\", \"GRID DISV\" OR \"GRID DISU\": NOT A "
                               "BINARY GRID FILE"
                             : std::string("NOT \"") + names[static_cast<std::size_t>(k)] + " n\"");
      }
      if (k == 0) {
        if (tokens[1] == "DIS") {
          grid.kind = GridKind::dis;
        } else if (tokens[1] == "DISV") {
          grid.kind = GridKind::disv;
        } else if (tokens[1] == "DISU") {
          grid.kind = GridKind::disu;
        } else {
          return failed(where,
                        "UNKNOWN GRID KIND " + textio::quoted(tokens[1]) + " (DIS, DISV OR DISU)");
        }
        continue;
      }
      // Any integer will do for VERSION; NTXT and LENTXT have their ranges checked after the loop.
      const auto n = integer_of(tokens[1]);
      if (!n) return failed(where, textio::quoted(tokens[1]) + " IS NOT AN INTEGER");
      numbers[static_cast<std::size_t>(k)] = *n;
    }
    kind_ = grid.kind;
    ntxt_ = numbers[2];
    lentxt_ = numbers[3];
    if (ntxt_ < 0) return failed("LINE 3 (NTXT)", "NEGATIVE COUNT " + std::to_string(ntxt_));
    // Must come before the next check, which divides by this length.
    if (lentxt_ < 1) {
      return failed("LINE 4 (LENTXT)", "LENGTH " + std::to_string(lentxt_) + " IS BELOW 1");
    }
    // Divides rather than multiplies, since NTXT x LENTXT could overflow. Once this holds, the
    // product is no larger than the rest of the file, and read_definitions can compute and
    // allocate it. A file of 1000 bytes with lines of 100 has room for (1000 - 200) / 100 = 8
    // lines.
    if (ntxt_ > (size_ - head_size) / lentxt_) {
      return failed("DEFINITION LINES", "THE FILE (" + std::to_string(size_) +
                                            " BYTES) IS SHORTER THAN ITS " + std::to_string(ntxt_) +
                                            " LINES OF " + std::to_string(lentxt_) + " BYTES");
    }
    return true;
  }

  // The definition lines, each item placed after the one before; only the
  // items the grid needs are kept.
  bool read_definitions() {
    const std::int64_t text_size = ntxt_ * lentxt_;
    std::string text(static_cast<std::size_t>(text_size), '\0');
    if (file_->read_at(text.data(), text_size, head_size) != text_size) {
      return failed("DEFINITION LINES", "THE FILE CANNOT BE READ TO THEIR END");
    }
    const Needs needs = needs_of(kind_);
    auto needed = [&](std::string_view name) {
      if (name == needs.cells || name == "NJA" || name == "IA" || name == "JA") return true;
      return std::ranges::any_of(needs.counts, [&](const char* c) { return name == c; });
    };
    // The definition lines give no offsets, so an item's place follows from the sizes of all items
    // before it. That is why a bad line fails the read even when its item is not needed. With 2
    // lines of 100 bytes the data starts at 400, and an INTEGER item of 10 values puts the next
    // item at 440.
    std::int64_t offset = head_size + text_size;
    for (std::int64_t k = 0; k < ntxt_; ++k) {
      const std::string where = "DEFINITION LINE " + std::to_string(k + 1);
      const auto tokens = tokens_of(line_text(std::string_view(text).substr(
          static_cast<std::size_t>(k * lentxt_), static_cast<std::size_t>(lentxt_))));
      // Such a line moves no offset but still counts in the line numbers of the messages.
      if (tokens.empty()) continue;  // a comment line
      const std::string name(tokens[0]);
      std::string at = where;
      at += " (";
      at += textio::printable(name);
      at += ")";
      if (tokens.size() < 4) return failed(at, "NOT \"NAME TYPE NDIM d [dim1 ...]\"");
      Item item{name, ItemType::integer, 1, offset, k + 1};
      if (tokens[1] == "DOUBLE") {
        item.type = ItemType::double_;
      } else if (tokens[1] != "INTEGER") {
        return failed(at, "TYPE " + textio::quoted(tokens[1]) + " IS NEITHER INTEGER NOR DOUBLE");
      }
      const auto ndim = integer_of(tokens[3]);
      if (tokens[2] != "NDIM" || !ndim) return failed(at, "NO \"NDIM d\" AFTER THE TYPE");
      // The dimensions that follow are counted, not NDIM added to (it may be huge).
      if (*ndim < 0 || static_cast<std::int64_t>(tokens.size()) - 4 != *ndim) {
        return failed(at, "NDIM " + std::to_string(*ndim) + " BUT " +
                              std::to_string(tokens.size() - 4) + " DIMENSIONS FOLLOW");
      }
      // How many whole values fit between the item's start and the end of the file. It is not
      // negative: read_head made sure that the definition lines fit, and each accepted item keeps
      // offset within the file.
      const std::int64_t room = (size_ - offset) / value_size(item.type);
      for (std::size_t d = 4; d < tokens.size(); ++d) {
        const auto dim = integer_of(tokens[d]);
        if (!dim || *dim < 0) {
          return failed(at, "DIMENSION " + textio::quoted(tokens[d]) + " IS NOT A COUNT");
        }
        // Only what the rest of the file can hold is multiplied on.
        if (item.count != 0 && *dim > room / item.count) {
          return failed(
              at, "ITS DATA GOES PAST THE END OF THE FILE (" + std::to_string(size_) + " BYTES)");
        }
        // Cannot overflow: the new count is at most room, or it is already 0. With room 100 and
        // count 30, a dimension of 3 gives 90, while 4 is refused above because 100 / 30 is 3.
        item.count *= *dim;
      }
      // Catches what the loop does not see: a scalar has no dimensions, so its one value is first
      // compared with the room here.
      if (item.count > room) {
        return failed(
            at, "ITS DATA GOES PAST THE END OF THE FILE (" + std::to_string(size_) + " BYTES)");
      }
      // Done before deciding whether to keep the item, because a skipped item's data still shifts
      // the ones after it.
      offset += item.count * value_size(item.type);
      const bool plan = is_plan_item(item.name);
      if (!needed(item.name) && !plan) continue;
      // Keeps each name in items_ once, so find() has a single answer.
      if (std::ranges::any_of(items_, [&](const Item& i) { return i.name == item.name; })) {
        if (plan) continue;  // only drawn: the first one is enough
        return failed(at, "DEFINED TWICE");
      }
      items_.push_back(std::move(item));
    }
    return true;
  }

  // The pointer goes into items_ and holds as long as nothing is added there; after
  // read_definitions nothing is.
  const Item* find(std::string_view name) const {
    const auto it = std::ranges::find_if(items_, [&](const Item& i) { return i.name == name; });
    return it == items_.end() ? nullptr : &*it;
  }

  // An integer item of `count` values (known to lie in the file) into `out`.
  bool integers(const std::string& name, std::int64_t count, std::vector<std::int32_t>& out) {
    const Item* item = find(name);
    if (item == nullptr) return item_failed(name, "MISSING");
    if (item->type != ItemType::integer) return item_failed(name, "DOUBLE, NOT INTEGER");
    // Checked before the resize, so the vector grows only to a size whose data lies in the file,
    // whatever the counts claim. Only the total matters, not how the dimensions divide it.
    if (item->count != count) {
      return item_failed(
          name, "HOLDS " + std::to_string(item->count) + " VALUES, NOT " + std::to_string(count));
    }
    out.resize(static_cast<std::size_t>(count));
    const std::int64_t bytes = count * 4;
    if (file_->read_at(out.data(), bytes, item->offset) != bytes) {
      return item_failed(name, "CANNOT BE READ");
    }
    return true;
  }

  // A double item of `count` values into `out`; false, with why in `why`, when
  // it is missing or not of that size.
  bool doubles(const std::string& name, std::int64_t count, std::vector<double>& out,
               std::string& why) {
    const Item* item = find(name);
    if (item == nullptr) {
      why = "the grid file holds no " + name;
      return false;
    }
    if (item->type != ItemType::double_ || item->count != count) {
      why = "the grid file's " + name + " is not " + std::to_string(count) + " DOUBLE values";
      return false;
    }
    out.resize(static_cast<std::size_t>(count));
    if (file_->read_at(out.data(), count * 8, item->offset) != count * 8) {
      why = "the grid file's " + name + " cannot be read";
      return false;
    }
    return true;
  }

  // What the page draws the cells with, where the file holds it; the grid is
  // read without it when it is missing or unusable (`plan.why` says why).
  void read_plan(Grid& grid) {
    PlanGeometry& plan = grid.plan;
    // Empties the whole plan, so that no half-read arrays stay in it, and then sets the reason.
    const auto drop = [&](std::string why) {
      plan = PlanGeometry{};
      plan.why = std::move(why);
    };
    const auto widths = [&](std::string_view name, const std::vector<double>& v) {
      for (const double w : v) {
        if (!std::isfinite(w) || !(w > 0.0)) {
          drop("the grid file's " + std::string(name) + " holds a width that is not above 0");
          // The loop must end here: drop() has just emptied the vector it walks.
          return false;
        }
      }
      return true;
    };
    switch (kind_) {
      case GridKind::dis:
        if (doubles("DELR", grid.ncol, plan.delr, plan.why) &&
            doubles("DELC", grid.nrow, plan.delc, plan.why) && widths("DELR", plan.delr) &&
            widths("DELC", plan.delc)) {
          return;
        }
        // Reached after any failure. DELR may already be filled when DELC turns out bad, so both
        // are cleared, while plan.why keeps its reason.
        plan.delr.clear();
        plan.delc.clear();
        return;
      case GridKind::disv: {
        const Item* v = find("VERTICES");
        const Item* ia = find("IAVERT");
        const Item* ja = find("JAVERT");
        if (v == nullptr || ia == nullptr || ja == nullptr) {
          return drop("the grid file holds no VERTICES, IAVERT and JAVERT");
        }
        // The values are taken two by two, one pair for each vertex, so an odd count cannot be
        // used.
        if (v->type != ItemType::double_ || v->count % 2 != 0 || v->count == 0) {
          return drop("the grid file's VERTICES are not pairs of DOUBLE values");
        }
        std::string why;
        // IAVERT must hold one entry more than the cells of a layer. VERTICES and JAVERT are asked
        // for with their own counts, so for them only the type and the reading can fail.
        const bool read = doubles("VERTICES", v->count, plan.vertices, why) &&
                          integers("IAVERT", std::int64_t{grid.ncpl} + 1, plan.iavert) &&
                          integers("JAVERT", ja->count, plan.javert);
        if (!read) {
          // integers() writes its message to failure_, which is meant for a refused grid; this
          // grid is accepted. It leaves `why` empty, which selects the general sentence below.
          failure_.clear();
          return drop(why.empty() ? "the grid file's IAVERT or JAVERT do not fit its cells" : why);
        }
        for (const double x : plan.vertices) {
          if (!std::isfinite(x)) return drop("the grid file's VERTICES are not all finite");
        }
        const auto nvert = static_cast<std::int32_t>(plan.vertices.size() / 2);
        // IAVERT works like IA: it starts at 1, never decreases, and ends one past the last entry
        // of JAVERT. Two cells of 4 vertices each give 1 5 9 with 8 entries in JAVERT. Equal
        // neighbours pass, as adjacent_find looks only for a drop.
        if (plan.iavert.front() != 1 ||
            plan.iavert.back() != static_cast<std::int64_t>(plan.javert.size()) + 1 ||
            std::adjacent_find(plan.iavert.begin(), plan.iavert.end(), std::greater<>()) !=
                plan.iavert.end()) {
          return drop("the grid file's IAVERT does not list the cells' vertices in JAVERT");
        }
        for (const std::int32_t k : plan.javert) {
          // Vertices are numbered from 1, so an accepted number less 1 is the index of its pair.
          if (k < 1 || k > nvert) {
            return drop("the grid file's JAVERT names a vertex beyond its VERTICES");
          }
        }
        return;
      }
      // No drawing item is looked for here, and no reason is given.
      case GridKind::disu:
        return;
    }
  }

  // A count that must be 1 or more (NJA: 0 or more).
  bool scalar(const std::string& name, std::int32_t& value, std::int32_t least) {
    // Goes through integers(), so the item must hold exactly one value; `value` is set only on
    // success.
    std::vector<std::int32_t> v;
    if (!integers(name, 1, v)) return false;
    if (v[0] < least) {
      return item_failed(name, std::to_string(v[0]) + " IS BELOW " + std::to_string(least));
    }
    value = v[0];
    return true;
  }

  bool read_counts(Grid& grid) {
    const Needs needs = needs_of(kind_);
    if (!scalar(needs.cells, grid.ncells, 1)) return false;
    switch (kind_) {
      case GridKind::dis: {
        if (!scalar("NLAY", grid.nlay, 1) || !scalar("NROW", grid.nrow, 1) ||
            !scalar("NCOL", grid.ncol, 1)) {
          return false;
        }
        // Each count may be up to 2^31 - 1: their product may not fit in 64 bits.
        const auto layer = checked_product(grid.nrow, grid.ncol);
        // Two counts below 2^31 multiply to less than 2^62, so only the step with NLAY can
        // overflow. A product that does cannot equal NCELLS either.
        const auto product = layer ? checked_product(*layer, grid.nlay) : std::nullopt;
        if (!product || *product != grid.ncells) {
          return item_failed("NCELLS", std::to_string(grid.ncells) + ", BUT NLAY x NROW x NCOL = " +
                                           std::to_string(grid.nlay) + " x " +
                                           std::to_string(grid.nrow) + " x " +
                                           std::to_string(grid.ncol) + cells_text(product));
        }
        // Must stay after the check: NROW x NCOL times at least one layer equals NCELLS, a 32-bit
        // count, so this 32-bit product fits.
        grid.ncpl = grid.nrow * grid.ncol;
        break;
      }
      case GridKind::disv: {
        if (!scalar("NLAY", grid.nlay, 1) || !scalar("NCPL", grid.ncpl, 1)) return false;
        const auto product = checked_product(grid.nlay, grid.ncpl);
        if (!product || *product != grid.ncells) {
          return item_failed("NCELLS", std::to_string(grid.ncells) +
                                           ", BUT NLAY x NCPL = " + std::to_string(grid.nlay) +
                                           " x " + std::to_string(grid.ncpl) + cells_text(product));
        }
        break;
      }
      case GridKind::disu:
        // With no layers to divide the cells, all of them count as one layer, as in zone_counts().
        grid.ncpl = grid.ncells;
        break;
    }
    // 0 is allowed: every row of JA is then empty and IA holds only ones.
    return scalar("NJA", grid.nja, 0);
  }

  // The row of cell n is JA(IA(n)) to JA(IA(n+1)-1), so IA has one entry more than there are
  // cells: with IA = 1 3 6, cell 1 owns entries 1 and 2 and cell 2 owns 3 to 5. The sum is made in
  // 64 bits because NCELLS may be 2^31 - 1.
  bool read_connections(Grid& grid) {
    return integers("IA", std::int64_t{grid.ncells} + 1, grid.ia) &&
           integers("JA", grid.nja, grid.ja);
  }

  // The order of the checks matters. IA comes first because rows are cut out of JA by it, then the
  // range of JA's cells, because the last loop uses them as indexes into IA. Only then are the
  // rows compared with each other.
  bool check_connections(const Grid& grid) {
    const auto& ia = grid.ia;
    const auto& ja = grid.ja;
    if (ia[0] != 1) return item_failed("IA", "IA(1) IS " + std::to_string(ia[0]) + ", NOT 1");
    // Equal neighbours are accepted and mean an empty row.
    for (std::size_t n = 1; n < ia.size(); ++n) {
      if (ia[n] < ia[n - 1]) {
        return item_failed("IA", "IA(" + std::to_string(n + 1) + ") = " + std::to_string(ia[n]) +
                                     " IS BELOW IA(" + std::to_string(n) +
                                     ") = " + std::to_string(ia[n - 1]));
      }
    }
    // Together with the start at 1 and the rising order, this keeps every row inside JA.
    if (std::int64_t{ia.back()} != std::int64_t{grid.nja} + 1) {
      return item_failed("IA", "IA(" + std::to_string(ia.size()) + ") IS " +
                                   std::to_string(ia.back()) +
                                   ", NOT NJA+1 = " + std::to_string(std::int64_t{grid.nja} + 1));
    }
    for (std::size_t p = 0; p < ja.size(); ++p) {
      if (ja[p] < 1 || ja[p] > grid.ncells) {
        return item_failed("JA", "JA(" + std::to_string(p + 1) + ") = " + std::to_string(ja[p]) +
                                     " IS OUTSIDE THE CELLS 1 TO " + std::to_string(grid.ncells));
      }
    }
    // Each row starts with its own cell and never holds it again.
    for (std::int32_t n = 1; n <= grid.ncells; ++n) {
      const auto row = grid.row(n);
      if (row.empty()) continue;
      if (row[0] != n) {
        return item_failed("JA", "THE ROW OF CELL " + std::to_string(n) + " STARTS WITH CELL " +
                                     std::to_string(row[0]) + ", NOT WITH ITSELF");
      }
      if (const auto joined = row.subspan(1); std::ranges::find(joined, n) != joined.end()) {
        return item_failed("JA", "CELL " + std::to_string(n) + " IS JOINED TO ITSELF");
      }
    }
    // Each connection stands in the rows of both its cells the same number of
    // times: counted in a copy of JA with every row's neighbours sorted (JA's
    // own order is that of the connection values and stays).
    std::vector<std::int32_t> sorted(ja);
    // The neighbours of the 1-based cell n: its row after its first entry.
    const auto neighbours = [&](std::int32_t n) {
      // IA(n) is the 1-based position of the row's first entry, and so the 0-based position of the
      // one after it. With IA(n) = 3 and IA(n+1) = 6 the row has the 0-based entries 2 to 4, first
      // is 3 and last is 5, and the result is entries 3 and 4.
      const auto first = static_cast<std::ptrdiff_t>(ia[static_cast<std::size_t>(n - 1)]);
      const auto last = static_cast<std::ptrdiff_t>(ia[static_cast<std::size_t>(n)] - 1);
      // In an empty row first is one more than last. The smaller is taken as the start because an
      // empty row at the end of JA would otherwise start beyond the vector, which subspan does not
      // allow.
      return std::span<std::int32_t>(sorted).subspan(
          static_cast<std::size_t>(std::min(first, last)),
          static_cast<std::size_t>(std::max<std::ptrdiff_t>(last - first, 0)));
    };
    // All rows are sorted before the next loop, since it also searches the rows of cells it has
    // not reached yet.
    for (std::int32_t n = 1; n <= grid.ncells; ++n) {
      const auto row = neighbours(n);
      std::sort(row.begin(), row.end());
    }
    for (std::int32_t n = 1; n <= grid.ncells; ++n) {
      const auto row = grid.row(n);
      // Looking from n's side is enough: a connection found only in m's row shows up when the loop
      // reaches m. If row 1 is 1 2 2 and row 2 is 2 1, then for n = 1 and m = 2 here is 2 and
      // there is 1, and the grid is refused.
      for (const std::int32_t m : row.empty() ? row : row.subspan(1)) {
        const std::int64_t here = times_in(neighbours(n), m);
        const std::int64_t there = times_in(neighbours(m), n);
        if (here == there) continue;
        const std::string cells =
            "THE CONNECTION OF CELLS " + std::to_string(n) + " AND " + std::to_string(m);
        if (there == 0) {
          return item_failed("JA", cells + " STANDS IN THE ROW OF ONLY ONE OF ITS CELLS (CELL " +
                                       std::to_string(n) + ", NOT CELL " + std::to_string(m) + ")");
        }
        return item_failed("JA", cells + " STANDS " + times_text(here) + " IN THE ROW OF CELL " +
                                     std::to_string(n) + " BUT " + times_text(there) +
                                     " IN THE ROW OF CELL " + std::to_string(m));
      }
    }
    return true;
  }

  std::string path_;
  std::shared_ptr<const OpenBudgetFile> file_;
  // Taken once when the file is opened; the bounds checks on lines and items all use it.
  std::int64_t size_ = 0;
  GridKind kind_ = GridKind::dis;
  std::int64_t ntxt_ = 0;
  std::int64_t lentxt_ = 0;
  // The needed and the drawing items, in file order; others leave only their size in the running
  // offset.
  std::vector<Item> items_;
  // Set by failed() and moved into the result by read().
  std::string failure_;
};

}  // namespace

// The three numbers multiply to the cell count for each kind. A DISV grid of 3 layers with 40
// cells each gives 3, 1, 40, as if each layer were a single row.
ZoneGridCounts Grid::zone_counts() const {
  switch (kind) {
    case GridKind::dis:
      return {nlay, nrow, ncol};
    case GridKind::disv:
      return {nlay, 1, ncpl};
    case GridKind::disu:
      break;
  }
  return {1, 1, ncells};
}

// The same words that the first line of a grid file uses for its kind.
const char* grid_kind_name(GridKind kind) {
  switch (kind) {
    case GridKind::dis:
      return "DIS";
    case GridKind::disv:
      return "DISV";
    case GridKind::disu:
      break;
  }
  return "DISU";
}

// The vectors are bounded by the file's size, but a very large file can still ask for more memory
// than there is; that too becomes a message instead of an exception.
GridFileRead read_grid_file(const std::string& path) {
  try {
    return GridFileReader(path).read();
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "THE GRID FILE " + path + " IS TOO LARGE FOR THE MEMORY AVAILABLE"};
  }
}

}  // namespace keduza::input
