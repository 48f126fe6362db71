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
//   keduza_gen DIR [--layers L] [--rows R] [--cols C] [--regions N]
//              [--periods P] [--steps S] [--period p] [--step s]
//              [--framings 012] [--example] [--compact] [--double]
//              [--records N] [--labels N]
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
  bool wide = false;  // 64-bit reals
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
  --records N     keep the first N records of each step (1: storage only)
  --labels N      add N records per step whose labels no report row takes
  -h, --help      this text

The bundled example: keduza_gen examples --example
)";

int usage() {
  std::cerr << "usage: keduza_gen DIR [--layers L] [--rows R] [--cols C] [--regions N]\n"
               "                  [--periods P] [--steps S] [--period p] [--step s]\n"
               "                  [--framings 012] [--example] [--compact] [--double]\n"
               "                  [--records N] [--labels N]\n"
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
