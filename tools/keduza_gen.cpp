// Generates a consistent model for KEDUZA: a subregion specification file, a
// budget file in each framing, and a replies file per framing. With --compact
// the boundary terms are written as lists of cells, recharge and ET as one
// layer, the rest as full arrays after a second header (files budgetNc.bin);
// with --double every real is 64-bit (budgetNd.bin, budgetNcd.bin). The values
// are the same floats, so the report is the same.
//
// Face flows come from heads and conductances; every cell's terms are chosen
// so that the cell balances, so every budget of the report closes to rounding.
//
// --records N keeps the first N records of each step (1: storage only);
// --labels N adds N records per step whose labels no report row takes, each
// label of the file distinct (storage's values again).
//
// --connections dis|disv|disu writes a model by connections instead: a binary
// grid file, a budget file of 64-bit compact records (flows per connection,
// storage, boundary lists named by package) and its zone file, streamed.
//
//   keduza_gen DIR [--layers L] [--rows R] [--cols C] [--regions N]
//              [--periods P] [--steps S] [--period p] [--step s]
//              [--framings 012] [--example] [--compact] [--double]
//              [--records N] [--labels N]
//              [--connections dis|disv|disu] [--entries N] [--no-data]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string dir;
  int layers = 3, rows = 10, cols = 12, regions = 4;
  int periods = 2, steps = 3, period = 1, step = 2;
  int records = 12, labels = 0;
  std::string framings = "012";
  bool example = false;
  bool compact = false;
  bool wide = false;        // 64-bit reals
  std::string connections;  // dis, disv or disu: a model by connections
  long long entries = 40;   // per boundary package of a model by connections
  bool data_records = true;
  std::string suffix() const { return std::string(compact ? "c" : "") + (wide ? "d" : ""); }
};

struct Model {
  const Options& o;
  std::size_t cells() const { return std::size_t(o.layers) * o.rows * o.cols; }
  std::size_t at(int i, int j, int k) const {
    return std::size_t(i) + std::size_t(o.cols) * (std::size_t(j) + std::size_t(o.rows) * k);
  }
};

int zone_of(const Options& o, int i, int j, int k) {
  if (o.example) {
    // Four regions in quadrants, a strip of zone 0, region 4 missing from the bottom layer.
    if (i == o.cols - 1) return 0;
    int z = (i < o.cols / 2 ? 1 : 2) + (j < o.rows / 2 ? 0 : 2);
    if (z == 4 && k == o.layers - 1) z = 3;
    return z;
  }
  if ((i + 3 * j + 7 * k) % 97 == 0) return 0;
  const int block = i / 4 + (j / 5) * ((o.cols + 3) / 4) + k;
  return 1 + block % o.regions;
}

double head(int i, int j, int k, int period, int step) {
  const double t = period * 10 + step;
  return 100.0 - 0.37 * i - 0.21 * j - 0.9 * k + 0.05 * std::sin(0.3 * i + 0.2 * j + 0.1 * t) +
         0.01 * t * (k + 1);
}

// How a term is written in a compact file.
enum class Form { array = 1, list = 2, layer = 4, aux_list = 5 };

struct Record {
  const char* label;
  std::vector<float> v;
  Form form = Form::array;
};

std::vector<Record> step_records(const Options& o, int period, int step) {
  const Model m{o};
  const std::size_t n = m.cells();
  std::vector<double> h(n);
  for (int k = 0; k < o.layers; ++k)
    for (int j = 0; j < o.rows; ++j)
      for (int i = 0; i < o.cols; ++i) h[m.at(i, j, k)] = head(i, j, k, period, step);

  std::vector<double> rf(n, 0.0), ff(n, 0.0), lf(n, 0.0);
  const double cx = 2.5, cy = 1.75, cz = 0.8;
  for (int k = 0; k < o.layers; ++k)
    for (int j = 0; j < o.rows; ++j)
      for (int i = 0; i < o.cols; ++i) {
        const std::size_t c = m.at(i, j, k);
        if (i + 1 < o.cols) rf[c] = cx * (h[c] - h[m.at(i + 1, j, k)]);
        if (j + 1 < o.rows) ff[c] = cy * (h[c] - h[m.at(i, j + 1, k)]);
        if (k + 1 < o.layers) lf[c] = cz * (h[c] - h[m.at(i, j, k + 1)]);
      }

  std::vector<double> chd(n, 0.0), wel(n, 0.0), drn(n, 0.0), rch(n, 0.0), et(n, 0.0), riv(n, 0.0),
      ghb(n, 0.0), res(n, 0.0), sto(n, 0.0);
  for (int k = 0; k < o.layers; ++k)
    for (int j = 0; j < o.rows; ++j)
      for (int i = 0; i < o.cols; ++i) {
        const std::size_t c = m.at(i, j, k);
        double inflow = 0.0;  // net face inflow
        if (i > 0) inflow += rf[m.at(i - 1, j, k)];
        inflow -= rf[c];
        if (j > 0) inflow += ff[m.at(i, j - 1, k)];
        inflow -= ff[c];
        if (k > 0) inflow += lf[m.at(i, j, k - 1)];
        inflow -= lf[c];
        if (k == 0) {
          rch[c] = 0.0125 + 0.001 * ((i + j) % 5);
          if ((i + 2 * j) % 7 == 0) et[c] = -0.004 * (1 + (i % 3));
        }
        if ((i * 5 + j * 3 + k) % 11 == 0) wel[c] = -0.35 - 0.01 * (j % 4);
        if (j == o.rows / 2 && k == 0) riv[c] = (i % 2 == 0 ? 0.12 : -0.08);
        if ((i + j + k) % 13 == 0) drn[c] = -0.02;
        if (i == o.cols - 1 && k == o.layers - 1) ghb[c] = 0.03;
        if (j == 0 && i % 4 == 1) res[c] = 0.015;
        const double others = inflow + rch[c] + et[c] + wel[c] + riv[c] + drn[c] + ghb[c] + res[c];
        // Cells of the first column are held at constant head; the rest balance by storage.
        if (i == 0) {
          chd[c] = -others;
        } else {
          sto[c] = -others;
        }
      }

  auto as_float = [](const std::vector<double>& d) {
    std::vector<float> f(d.size());
    for (std::size_t c = 0; c < d.size(); ++c) f[c] = static_cast<float>(d[c]);
    return f;
  };
  return {
      {"         STORAGE", as_float(sto)},
      {"   CONSTANT HEAD", as_float(chd)},
      {"FLOW RIGHT FACE ", as_float(rf)},
      {"FLOW FRONT FACE ", as_float(ff)},
      {"FLOW LOWER FACE ", as_float(lf)},
      {"           WELLS", as_float(wel), Form::list},
      {"          DRAINS", as_float(drn), Form::list},
      {"        RECHARGE", as_float(rch), Form::layer},
      {"              ET", as_float(et), Form::layer},
      {"   RIVER LEAKAGE", as_float(riv), Form::aux_list},
      {" HEAD DEP BOUNDS", as_float(ghb), Form::aux_list},
      {" RESERV. LEAKAGE", as_float(res), Form::list},
  };
}

void put_i32(std::string& out, std::int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// Wraps one header or body in the framing's markers.
void framed(std::string& out, int framing, const std::string& data) {
  const auto len = static_cast<std::uint32_t>(data.size());
  if (framing == 0) {
    out += data;
  } else if (framing == 1) {
    put_i32(out, static_cast<std::int32_t>(len));
    out += data;
    put_i32(out, static_cast<std::int32_t>(len));
  } else {
    const std::uint64_t raw = std::uint64_t{len} << 2;
    int n = 0;
    while (n < 3 && (raw >> (8 * (n + 1))) != 0) ++n;
    const std::uint64_t v = raw | std::uint64_t(n);
    for (int b = 0; b <= n; ++b) out += static_cast<char>((v >> (8 * b)) & 0xff);
    out += data;
    const int end = len <= 62 ? 1 : len <= 16381 ? 2 : len <= 4194300 ? 3 : 4;
    for (int b = 0; b < end; ++b) out += static_cast<char>((v >> (8 * b)) & 0xff);
  }
}

void put_real(std::string& out, const Options& o, float v) {
  if (o.wide) {
    const double d = v;
    char b[8];
    std::memcpy(b, &d, 8);
    out.append(b, 8);
  } else {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
  }
}

std::string record_bytes(const Options& o, int framing, int kstp, int kper, const Record& r) {
  std::string header;
  put_i32(header, kstp);
  put_i32(header, kper);
  header.append(r.label, 16);
  put_i32(header, o.cols);
  put_i32(header, o.rows);
  put_i32(header, o.compact ? -o.layers : o.layers);
  std::string out;
  framed(out, framing, header);
  auto reals = [&](std::size_t first, std::size_t count) {
    std::string body;
    for (std::size_t c = first; c < first + count; ++c) put_real(body, o, r.v[c]);
    return body;
  };
  if (!o.compact) {
    framed(out, framing, reals(0, r.v.size()));
    return out;
  }
  std::string second;
  put_i32(second, static_cast<std::int32_t>(r.form));
  put_real(second, o, 1.0f);                                             // time-step length
  put_real(second, o, static_cast<float>(kstp));                         // time in the period
  put_real(second, o, static_cast<float>((kper - 1) * o.steps + kstp));  // total time
  framed(out, framing, second);
  const std::size_t layer = std::size_t(o.rows) * o.cols;
  std::string piece;
  switch (r.form) {
    case Form::array:
      framed(out, framing, reals(0, r.v.size()));
      break;
    case Form::layer:
      framed(out, framing, reals(0, layer));
      break;
    case Form::list:
    case Form::aux_list: {
      const bool aux = r.form == Form::aux_list;
      if (aux) {
        put_i32(piece, 2);  // values per entry: the flow and one auxiliary value
        framed(out, framing, piece);
        framed(out, framing, std::string("IFACE           "));
        piece.clear();
      }
      std::int32_t n = 0;
      for (const float v : r.v) n += v != 0.0f ? 1 : 0;
      put_i32(piece, n);
      framed(out, framing, piece);
      for (std::size_t c = 0; c < r.v.size(); ++c) {
        if (r.v[c] == 0.0f) continue;
        piece.clear();
        put_i32(piece, static_cast<std::int32_t>(c + 1));
        put_real(piece, o, r.v[c]);
        if (aux) put_real(piece, o, 6.0f);
        framed(out, framing, piece);
      }
      break;
    }
  }
  return out;
}

void write_zones(const Options& o, const std::filesystem::path& path) {
  std::ofstream f(path, std::ios::binary);
  char line[64];
  std::snprintf(line, sizeof line, "%10d%10d\n", o.period, o.step);
  f << line;
  const int per_line = o.cols < 25 ? o.cols : 25;
  for (int k = 0; k < o.layers; ++k) {
    // The example's second layer spreads each row over two lines.
    const int per = o.example && k == 1 ? (o.cols + 1) / 2 : per_line;
    char layout[32];
    std::snprintf(layout, sizeof layout, "(%dI4)", per);
    std::snprintf(line, sizeof line, "%10d%10d%-20s%10d\n", 1, 0, layout, 0);
    f << line;
    for (int j = 0; j < o.rows; ++j) {
      for (int i = 0; i < o.cols; ++i) {
        std::snprintf(line, sizeof line, "%4d", zone_of(o, i, j, k));
        f << line;
        if ((i + 1) % per == 0 || i + 1 == o.cols) f << '\n';
      }
    }
  }
}

// ---- Models written by connections: a binary grid file and a budget file of
// 64-bit compact records (FLOW-JA-FACE, storage, lists with package names).

enum class GridKind { dis, disv, disu };

// The cells of a model by connections, laid out on layers x rows x columns
// whatever the kind: a layered grid adds a diagonal neighbour so its cells are
// not rectangles, an unstructured grid numbers the same cells as one layer.
struct ConnectionGrid {
  const Options& o;
  GridKind kind;
  int nodes() const { return o.layers * o.rows * o.cols; }
  // 1-based cell of column i, row j, layer k.
  int cell(int i, int j, int k) const { return 1 + i + o.cols * (j + o.rows * k); }
  // The example removes one cell: it has no connections and no terms.
  bool removed(int n) const { return o.example && n == cell(1, o.rows - 1, o.layers - 1); }
  // The row of cell n: n itself, then its neighbours in ascending order.
  void row(int n, std::vector<int>& out) const {
    out.clear();
    if (removed(n)) return;
    const int i = (n - 1) % o.cols, j = (n - 1) / o.cols % o.rows, k = (n - 1) / (o.cols * o.rows);
    out.push_back(n);
    auto add = [&](int ii, int jj, int kk) {
      if (ii < 0 || jj < 0 || kk < 0 || ii >= o.cols || jj >= o.rows || kk >= o.layers) return;
      const int m = cell(ii, jj, kk);
      if (!removed(m)) out.push_back(m);
    };
    add(i, j, k - 1);
    if (kind == GridKind::disv) add(i - 1, j - 1, k);
    add(i, j - 1, k);
    add(i - 1, j, k);
    add(i + 1, j, k);
    add(i, j + 1, k);
    if (kind == GridKind::disv) add(i + 1, j + 1, k);
    add(i, j, k + 1);
  }
  // Conductance between neighbours n < m.
  double conductance(int n, int m) const {
    const int d = m - n;
    if (d >= o.cols * o.rows) return 0.8;
    if (d == 1) return 2.5;
    if (d == o.cols) return 1.75;
    return 0.6;  // the layered grid's diagonal
  }
  int layer_of(int n) const { return (n - 1) / (o.cols * o.rows); }
};

// Buffered binary output that never holds more than a megabyte.
class Sink {
 public:
  explicit Sink(const std::filesystem::path& path) : f_(path, std::ios::binary) {}
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  void i32(std::int32_t v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  // Blank-padded (or cut) to `size` bytes.
  void text(std::string s, std::size_t size) {
    s.resize(size, ' ');
    raw(s.data(), size);
  }
  // A text line of the grid file: padded, ending in a line feed.
  void line(std::string s, std::size_t size) {
    s.resize(size - 1, ' ');
    raw(s.data(), size - 1);
    raw("\n", 1);
  }
  bool close() {
    flush();
    f_.close();
    return static_cast<bool>(f_);
  }

 private:
  void raw(const void* p, std::size_t n) {
    buf_.append(static_cast<const char*>(p), n);
    if (buf_.size() >= (1u << 20)) flush();
  }
  void flush() {
    if (!buf_.empty()) f_.write(buf_.data(), std::streamsize(buf_.size()));
    buf_.clear();
  }
  std::ofstream f_;
  std::string buf_;
};

// The layered grid's cells are squares with two opposite corners cut by this
// much, so that each meets its diagonal neighbours along a side.
constexpr double corner_cut = 0.1;

bool write_grid_file(const ConnectionGrid& g, const std::filesystem::path& path) {
  const Options& o = g.o;
  const int n = g.nodes();
  std::vector<int> row;
  std::int64_t nja = 0;
  for (int c = 1; c <= n; ++c) {
    g.row(c, row);
    nja += std::int64_t(row.size());
  }
  struct Def {
    std::string name;
    bool integer;
    std::vector<long long> dims;
  };
  const long long cells = n, layer = std::int64_t(o.rows) * o.cols;
  const long long nvert = 2 * std::int64_t(o.rows + 1) * (o.cols + 1);
  std::vector<Def> defs;
  const char* kind = "GRID DIS";
  switch (g.kind) {
    case GridKind::dis:
      defs = {{"NCELLS", true, {}},        {"NLAY", true, {}},      {"NROW", true, {}},
              {"NCOL", true, {}},          {"NJA", true, {}},       {"XORIGIN", false, {}},
              {"YORIGIN", false, {}},      {"ANGROT", false, {}},   {"DELR", false, {o.cols}},
              {"DELC", false, {o.rows}},   {"TOP", false, {layer}}, {"BOTM", false, {cells}},
              {"IA", true, {cells + 1}},   {"JA", true, {nja}},     {"IDOMAIN", true, {cells}},
              {"ICELLTYPE", true, {cells}}};
      break;
    case GridKind::disv:
      kind = "GRID DISV";
      defs = {{"NCELLS", true, {}},
              {"NLAY", true, {}},
              {"NCPL", true, {}},
              {"NVERT", true, {}},
              {"NJAVERT", true, {}},
              {"NJA", true, {}},
              {"XORIGIN", false, {}},
              {"YORIGIN", false, {}},
              {"ANGROT", false, {}},
              {"TOP", false, {layer}},
              {"BOTM", false, {cells}},
              {"VERTICES", false, {2, nvert}},
              {"CELLX", false, {layer}},
              {"CELLY", false, {layer}},
              {"IAVERT", true, {layer + 1}},
              {"JAVERT", true, {7 * layer}},
              {"IA", true, {cells + 1}},
              {"JA", true, {nja}},
              {"IDOMAIN", true, {cells}},
              {"ICELLTYPE", true, {cells}}};
      break;
    case GridKind::disu:
      kind = "GRID DISU";
      defs = {{"NODES", true, {}},         {"NJA", true, {}},         {"XORIGIN", false, {}},
              {"YORIGIN", false, {}},      {"ANGROT", false, {}},     {"TOP", false, {cells}},
              {"BOT", false, {cells}},     {"IA", true, {cells + 1}}, {"JA", true, {nja}},
              {"ICELLTYPE", true, {cells}}};
      break;
  }
  auto scalar = [&](const std::string& name) -> long long {
    if (name == "NCELLS" || name == "NODES") return cells;
    if (name == "NLAY") return o.layers;
    if (name == "NROW") return o.rows;
    if (name == "NCOL") return o.cols;
    if (name == "NCPL") return layer;
    if (name == "NJA") return nja;
    if (name == "NVERT") return nvert;
    if (name == "NJAVERT") return 7 * layer;
    return 0;
  };
  constexpr std::size_t lentxt = 100;
  Sink out(path);
  out.line(kind, 50);
  out.line("VERSION 1", 50);
  out.line("NTXT " + std::to_string(defs.size()), 50);
  out.line("LENTXT " + std::to_string(lentxt), 50);
  for (const Def& d : defs) {
    std::string text =
        d.name + (d.integer ? " INTEGER" : " DOUBLE") + " NDIM " + std::to_string(d.dims.size());
    // Appended piece by piece: g++ 12 warns falsely on "text" + std::string (its bug 105651).
    for (const long long v : d.dims) {
      text += ' ';
      text += std::to_string(v);
    }
    if (d.dims.empty()) {
      text += " # ";
      text += std::to_string(scalar(d.name));
    }
    out.line(text, lentxt);
  }
  for (const Def& d : defs) {
    if (d.dims.empty()) {
      if (d.integer) {
        out.i32(std::int32_t(scalar(d.name)));
      } else {
        out.f64(0.0);
      }
      continue;
    }
    long long count = 1;
    for (const long long v : d.dims) count *= v;
    if (d.name == "IA") {
      std::int32_t at = 1;
      out.i32(at);
      for (int c = 1; c <= n; ++c) {
        g.row(c, row);
        at += std::int32_t(row.size());
        out.i32(at);
      }
    } else if (d.name == "JA") {
      for (int c = 1; c <= n; ++c) {
        g.row(c, row);
        for (const int m : row) out.i32(m);
      }
    } else if (d.name == "VERTICES") {
      for (int y = 0; y <= o.rows; ++y) {
        for (int x = 0; x <= o.cols; ++x) {
          for (const double e : {-corner_cut, corner_cut}) {
            out.f64(x + e);
            out.f64(o.rows - (y - e));  // y grows up, rows down
          }
        }
      }
    } else if (d.name == "CELLX" || d.name == "CELLY") {
      for (int j = 0; j < o.rows; ++j) {
        for (int i = 0; i < o.cols; ++i) out.f64(d.name == "CELLX" ? i + 0.5 : o.rows - j - 0.5);
      }
    } else if (d.name == "IAVERT") {
      for (long long c = 0; c <= layer; ++c) out.i32(std::int32_t(1 + 7 * c));
    } else if (d.name == "JAVERT") {
      // Each lattice point split in two (below left, above right) so that a
      // cell shares a side with its diagonal neighbours (i-1, j-1) and (i+1, j+1).
      const auto vertex = [&](int x, int y, int half) {
        return std::int32_t(2 * (y * (o.cols + 1) + x) + half + 1);
      };
      for (int j = 0; j < o.rows; ++j) {
        for (int i = 0; i < o.cols; ++i) {
          for (const std::int32_t v :
               {vertex(i, j, 0), vertex(i, j, 1), vertex(i + 1, j, 0), vertex(i + 1, j + 1, 1),
                vertex(i + 1, j + 1, 0), vertex(i, j + 1, 1), vertex(i, j, 0)}) {
            out.i32(v);
          }
        }
      }
    } else if (d.name == "IDOMAIN") {
      for (int c = 1; c <= n; ++c) out.i32(g.removed(c) ? 0 : 1);
    } else {
      for (long long v = 0; v < count; ++v) {
        if (d.integer) {
          out.i32(0);
        } else {
          out.f64(d.name == "BOTM" || d.name == "BOT" ? -10.0 * double(v / layer + 1) : 1.0);
        }
      }
    }
  }
  return out.close();
}

// A boundary package written as a list record with its name.
struct Package {
  const char* label;
  const char* name;  // blank: the package name left empty
  std::vector<const char*> aux;
  int offset;  // where its cells start
};

const std::vector<Package>& packages() {
  static const std::vector<Package> list = {
      {"CHD", "CHD-1", {}, 0},         {"WEL", "WEL-1", {}, 3},
      {"WEL-TO-MVR", "WEL-1", {}, 5},  {"WEL", "WEL-2", {"CONC"}, 7},
      {"RCH", "RCH-1", {"IFACE"}, 11}, {"GHB", "", {"COND", "ELEV"}, 13},
  };
  return list;
}

struct ListEntry {
  int cell;
  double q;
};

// The entries of package p in a step: distinct active cells spread over the grid.
std::vector<ListEntry> package_entries(const ConnectionGrid& g, std::size_t p, int step) {
  const int n = g.nodes();
  const long long want = std::min<long long>(g.o.entries, n);
  std::vector<ListEntry> out;
  out.reserve(std::size_t(want));
  for (long long e = 0; e < want; ++e) {
    const int c = int((e * n / want + packages()[p].offset) % n) + 1;
    if (g.removed(c)) continue;
    double q = 0.0;
    switch (p) {
      case 0:
        q = (e % 2 == 0 ? 0.21 : -0.13) + 0.001 * step;
        break;
      case 1:
        q = -0.35 - 0.01 * double(e % 4);
        break;
      case 2:
        q = -0.05;
        break;
      case 3:
        q = 0.12 - 0.002 * step;
        break;
      case 4:
        q = 0.0125 + 0.001 * double(e % 5);
        break;
      default:
        q = e % 3 == 0 ? 0.0 : -0.03;
        break;
    }
    out.push_back({c, q});
  }
  return out;
}

// KSTP, KPER, label, the counts with the last negative, and the second header.
void record_head(Sink& out, const Options& o, int kstp, int kper, const std::string& label,
                 std::int32_t ndim1, std::int32_t ndim2, std::int32_t ndim3, int method) {
  out.i32(kstp);
  out.i32(kper);
  out.text(label, 16);
  out.i32(ndim1);
  out.i32(ndim2);
  out.i32(-ndim3);
  out.i32(method);
  out.f64(1.0);
  out.f64(double(kstp));
  out.f64(double((kper - 1) * o.steps + kstp));
}

bool write_connection_budget(const ConnectionGrid& g, const std::filesystem::path& path) {
  const Options& o = g.o;
  const int n = g.nodes();
  // The counts of a cell record as simulators write them for each kind.
  std::int32_t d1 = o.cols, d2 = o.rows, d3 = o.layers;
  if (g.kind == GridKind::disv) d1 = o.rows * o.cols, d2 = 1;
  if (g.kind == GridKind::disu) d1 = n, d2 = 1, d3 = 1;
  std::vector<int> row;
  std::int64_t nja = 0;
  for (int c = 1; c <= n; ++c) {
    g.row(c, row);
    nja += std::int64_t(row.size());
  }
  std::vector<double> h(std::size_t(n) + 1), rest(std::size_t(n) + 1);
  Sink out(path);
  for (int kper = 1; kper <= o.periods; ++kper) {
    for (int kstp = 1; kstp <= o.steps; ++kstp) {
      const int step = (kper - 1) * o.steps + kstp;
      for (int c = 1; c <= n; ++c) {
        const int i = (c - 1) % o.cols, j = (c - 1) / o.cols % o.rows, k = g.layer_of(c);
        h[std::size_t(c)] = head(i, j, k, kper, kstp);
      }
      // What storage must give so each cell balances: minus all other inflow.
      std::fill(rest.begin(), rest.end(), 0.0);
      for (int c = 1; c <= n; ++c) {
        g.row(c, row);
        for (std::size_t p = 1; p < row.size(); ++p) {
          const int m = row[p];
          rest[std::size_t(c)] += g.conductance(std::min(c, m), std::max(c, m)) *
                                  (h[std::size_t(m)] - h[std::size_t(c)]);
        }
      }
      std::vector<std::vector<ListEntry>> lists;
      for (std::size_t p = 0; p < packages().size(); ++p) {
        lists.push_back(package_entries(g, p, step));
        for (const ListEntry& e : lists.back()) rest[std::size_t(e.cell)] += e.q;
      }
      // Specific yield in the top layer takes most of the storage there.
      for (const char* label : {"STO-SS", "STO-SY"}) {
        const bool sy = std::strcmp(label, "STO-SY") == 0;
        record_head(out, o, kstp, kper, label, d1, d2, d3, 1);
        for (int c = 1; c <= n; ++c) {
          const double sto = -rest[std::size_t(c)];
          const double part = g.layer_of(c) == 0 ? 0.75 * sto : 0.0;
          out.f64(sy ? part : sto - part);
        }
      }
      record_head(out, o, kstp, kper, "FLOW-JA-FACE", std::int32_t(nja), 1, 1, 1);
      for (int c = 1; c <= n; ++c) {
        g.row(c, row);
        if (!row.empty()) out.f64(0.0);
        for (std::size_t p = 1; p < row.size(); ++p) {
          const int m = row[p];
          out.f64(g.conductance(std::min(c, m), std::max(c, m)) *
                  (h[std::size_t(m)] - h[std::size_t(c)]));
        }
      }
      auto list_head = [&](const std::string& label, const std::string& name,
                           const std::vector<const char*>& aux, std::int32_t nlist) {
        record_head(out, o, kstp, kper, label, d1, d2, d3, 6);
        out.text("MODEL", 16);
        out.text("MODEL", 16);
        out.text("MODEL", 16);
        out.text(name, 16);
        out.i32(std::int32_t(aux.size()) + 1);
        for (const char* a : aux) out.text(a, 16);
        out.i32(nlist);
      };
      if (o.data_records) {
        // Specific discharge: cell data, not a flow, for the reader to pass over.
        list_head("DATA-SPDIS", "MODEL", {"QX", "QY", "QZ"}, n);
        for (int c = 1; c <= n; ++c) {
          out.i32(c);
          out.i32(c);
          for (int v = 0; v < 4; ++v) out.f64(1e3 + v);
        }
      }
      for (std::size_t p = 0; p < packages().size(); ++p) {
        const Package& pk = packages()[p];
        list_head(pk.label, pk.name, pk.aux, std::int32_t(lists[p].size()));
        for (std::size_t e = 0; e < lists[p].size(); ++e) {
          out.i32(lists[p][e].cell);
          out.i32(std::int32_t(e + 1));
          out.f64(lists[p][e].q);
          for (std::size_t a = 0; a < pk.aux.size(); ++a) out.f64(-7.5);
        }
      }
    }
  }
  return out.close();
}

// The zone file of a model by connections, with the counts a zone file takes for its kind.
void write_connection_zones(const ConnectionGrid& g, const std::filesystem::path& path) {
  const Options& o = g.o;
  std::vector<int> zones;  // per cell, in the zone file's order (the cell order)
  for (int k = 0; k < o.layers; ++k)
    for (int j = 0; j < o.rows; ++j)
      for (int i = 0; i < o.cols; ++i) zones.push_back(zone_of(o, i, j, k));
  Options shape = o;
  shape.example = false;
  if (g.kind == GridKind::disv) shape.cols = o.rows * o.cols, shape.rows = 1;
  if (g.kind == GridKind::disu) shape.cols = g.nodes(), shape.rows = 1, shape.layers = 1;
  std::ofstream f(path, std::ios::binary);
  char line[64];
  std::snprintf(line, sizeof line, "%10d%10d\n", o.period, o.step);
  f << line;
  const int per = shape.cols < 25 ? shape.cols : 25;
  std::size_t at = 0;
  for (int k = 0; k < shape.layers; ++k) {
    char layout[32];
    std::snprintf(layout, sizeof layout, "(%dI4)", per);
    std::snprintf(line, sizeof line, "%10d%10d%-20s%10d\n", 1, 0, layout, 0);
    f << line;
    for (int j = 0; j < shape.rows; ++j) {
      for (int i = 0; i < shape.cols; ++i) {
        std::snprintf(line, sizeof line, "%4d", zones[at++]);
        f << line;
        if ((i + 1) % per == 0 || i + 1 == shape.cols) f << '\n';
      }
    }
  }
}

int write_connection_model(const Options& o) {
  GridKind kind = GridKind::dis;
  if (o.connections == "disv") {
    kind = GridKind::disv;
  } else if (o.connections == "disu") {
    kind = GridKind::disu;
  }
  const ConnectionGrid g{o, kind};
  const std::filesystem::path dir = o.dir;
  std::filesystem::create_directories(dir);
  write_connection_zones(g, dir / "zones.txt");
  if (!write_grid_file(g, dir / "model.grb") || !write_connection_budget(g, dir / "model.cbc")) {
    std::cerr << "keduza_gen: cannot write the model in " << dir << '\n';
    return 1;
  }
  return 0;
}

const char* const help_text =
    R"(Usage: keduza_gen DIR [OPTION]...

Writes a consistent model for KEDUZA into DIR (created when missing): the zone
file zones.txt, a budget file budgetN.bin for each binary format N, and a
replies file repliesN.txt for each (the seven answers of the dialogue). Face
flows come from heads and conductances and every cell balances, so every
budget of the report closes to rounding.

  --layers L      layers of the grid (default 3)
  --rows R        rows (default 10)
  --cols C        columns (default 12)
  --regions N     zones 1 to N in blocks of 4 columns by 5 rows (default 4)
  --periods P     stress periods (default 2)
  --steps S       time steps in each stress period (default 3)
  --period p      the stress period the zone file's selection line names (default 1)
  --step s        the time step it names (default 2)
  --framings F    the binary formats to write, e.g. 012 (default) or 1
  --example       the bundled example: four regions in quadrants, a column of
                  zone 0, region 4 absent from the last layer
  --compact       compact records (lists of cells, one layer, arrays after a
                  second header); files budgetNc.bin
  --double        64-bit reals; files budgetNd.bin (budgetNcd.bin with --compact)
  --connections K a model by connections instead, K one of dis (layers, rows,
                  columns), disv (the same cells as layers of cells of any
                  shape: each also joined to a diagonal neighbour) or disu
                  (the same cells and connections as one unstructured layer):
                  the grid file model.grb, the budget file model.cbc (64-bit
                  compact records: STO-SS, STO-SY, FLOW-JA-FACE, DATA-SPDIS
                  and six boundary packages as lists named by package) and
                  zones.txt read with the grid's zone counts (DIS: L,R,C;
                  DISV: L,1,R*C; DISU: 1,1,L*R*C); with --example one cell
                  is removed (no connections, no terms)
  --entries N     entries of each boundary package of --connections (default 40)
  --no-data       leave out the DATA-SPDIS records of --connections
  --records N     keep the first N records of each step (1: storage only)
  --labels N      add N records per step whose labels no report row takes
  -h, --help      this text

The bundled example: keduza_gen examples --example
A small model by connections: keduza_gen DIR --connections dis --example --layers 2 --rows 4 --cols 5
The benchmark model by connections (about 2.4 GB):
  keduza_gen DIR --connections dis --layers 80 --rows 125 --cols 100 --regions 250 \
                 --periods 1 --steps 31 --entries 50000 --no-data
)";

int usage() {
  std::cerr << "usage: keduza_gen DIR [--layers L] [--rows R] [--cols C] [--regions N]\n"
               "                  [--periods P] [--steps S] [--period p] [--step s]\n"
               "                  [--framings 012] [--example] [--compact] [--double]\n"
               "                  [--records N] [--labels N]\n"
               "                  [--connections dis|disv|disu] [--entries N] [--no-data]\n"
               "(keduza_gen --help explains each option)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    auto num = [&](int& v) {
      if (a + 1 >= argc) return false;
      v = std::atoi(argv[++a]);
      return true;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      std::cout << help_text;
      return std::cout.flush() ? 0 : 1;
    }
    if (arg == "--layers")
      ok = num(o.layers);
    else if (arg == "--rows")
      ok = num(o.rows);
    else if (arg == "--cols")
      ok = num(o.cols);
    else if (arg == "--regions")
      ok = num(o.regions);
    else if (arg == "--periods")
      ok = num(o.periods);
    else if (arg == "--steps")
      ok = num(o.steps);
    else if (arg == "--period")
      ok = num(o.period);
    else if (arg == "--step")
      ok = num(o.step);
    else if (arg == "--records")
      ok = num(o.records);
    else if (arg == "--labels")
      ok = num(o.labels);
    else if (arg == "--framings" && a + 1 < argc)
      o.framings = argv[++a];
    else if (arg == "--connections" && a + 1 < argc)
      o.connections = argv[++a];
    else if (arg == "--entries" && a + 1 < argc)
      o.entries = std::atoll(argv[++a]);
    else if (arg == "--no-data")
      o.data_records = false;
    else if (arg == "--example")
      o.example = true;
    else if (arg == "--compact")
      o.compact = true;
    else if (arg == "--double")
      o.wide = true;
    else if (!arg.empty() && arg[0] != '-' && o.dir.empty())
      o.dir = arg;
    else
      ok = false;
    if (!ok) return usage();
  }
  if (o.dir.empty() || o.layers < 1 || o.rows < 1 || o.cols < 1 || o.regions < 1 || o.records < 1 ||
      o.labels < 0) {
    return usage();
  }

  if (!o.connections.empty()) {
    if (o.connections != "dis" && o.connections != "disv" && o.connections != "disu") {
      return usage();
    }
    if (o.entries < 0 || std::int64_t(o.layers) * o.rows * o.cols > (1 << 30)) return usage();
    return write_connection_model(o);
  }
  const std::filesystem::path dir = o.dir;
  std::filesystem::create_directories(dir);
  write_zones(o, dir / "zones.txt");

  std::vector<std::ofstream> files;
  for (char c : o.framings) {
    const int framing = c - '0';
    const std::string stem = std::to_string(framing) + o.suffix();
    files.emplace_back(dir / ("budget" + stem + ".bin"), std::ios::binary);
    if (framing == 2) files.back().put('\x4b');  // the file head byte, never read
    std::ofstream replies(dir / ("replies" + stem + ".txt"), std::ios::binary);
    replies << "zones.txt\nbudget" << stem << ".bin\nreport" << stem << ".txt\n"
            << o.layers << '\n'
            << o.rows << '\n'
            << o.cols << '\n'
            << framing << '\n';
  }
  long long label_count = 1;
  std::deque<std::string> labels;  // the records point at them
  for (int kper = 1; kper <= o.periods; ++kper) {
    for (int kstp = 1; kstp <= o.steps; ++kstp) {
      std::vector<Record> records = step_records(o, kper, kstp);
      if (records.size() > static_cast<std::size_t>(o.records))
        records.resize(std::size_t(o.records));
      const std::vector<float> storage = records.front().v;
      labels.clear();
      for (int n = 0; n < o.labels; ++n) {
        const std::string number = std::to_string(label_count++);
        std::string label =
            "EXTRA " + std::string(number.size() < 10 ? 10 - number.size() : 0, '0') + number;
        label.resize(16, ' ');
        records.push_back({labels.emplace_back(std::move(label)).c_str(), storage});
      }
      for (std::size_t f = 0; f < files.size(); ++f) {
        const int framing = o.framings[f] - '0';
        for (const Record& r : records) files[f] << record_bytes(o, framing, kstp, kper, r);
      }
    }
  }
  for (auto& f : files) {
    f.close();
    if (!f) {
      std::cerr << "keduza_gen: cannot write the budget files in " << dir << '\n';
      return 1;
    }
  }
  return 0;
}
