// The example model's page rendered by a real browser (headless Chromium):
// the screenshot has the window's size and shows the page, not a blank sheet.
// Skipped when no Chromium is installed (CI installs it).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report/page.hpp"
#include "support/budget_writer.hpp"
#include "support/page_support.hpp"
#include "support/process.hpp"

namespace keduza::report {
namespace {

namespace fs = std::filesystem;
using keduza::testing::find_program;
using keduza::testing::run_process;

constexpr int width = 1200;
constexpr int height = 1500;

std::string chromium() {
  for (const char* name : {"chromium", "chromium-headless-shell", "chromium-browser"}) {
    std::string path = find_program(name);
    if (!path.empty()) return path;
  }
  return {};
}

struct Shot {
  int width = 0, height = 0, colours = 0, permille = 0, blue = 0, orange = 0;
};

// Renders `page` in a window of width x height and reads the screenshot back;
// the page and the screenshot are kept beside the test program as NAME.html and .png.
Shot render(const std::string& browser, const std::string& python, const std::string& page,
            const std::string& name) {
  const fs::path page_file = fs::absolute(name + ".html");
  const fs::path shot = fs::absolute(name + ".png");
  keduza::testing::write_file(page_file, page);
  fs::remove(shot);

  keduza::testing::ScratchDir profile;
  const auto run = run_process(
      {browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--hide-scrollbars", "--force-device-scale-factor=1",
       "--user-data-dir=" + profile.path().string(), "--screenshot=" + shot.string(),
       "--window-size=" + std::to_string(width) + "," + std::to_string(height),
       "file://" + page_file.string()},
      "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(shot)) << run.err;
  // Size, colours, share of non-white pixels, then pixels of the storage blue
  // and of the constant-head orange (drawn only where the SVG charts rendered).
  const auto stats =
      run_process({python, std::string(KEDUZA_SOURCE_DIR) + "/tests/browser/png_stats.py",
                   shot.string(), "2f6db5", "e07b22"},
                  "");
  EXPECT_EQ(stats.status, 0) << stats.err;
  Shot s;
  std::istringstream in(stats.out);
  in >> s.width >> s.height >> s.colours >> s.permille >> s.blue >> s.orange;
  return s;
}

void expect_a_page(const Shot& s) {
  EXPECT_EQ(s.width, width);
  EXPECT_EQ(s.height, height);
  EXPECT_GT(s.colours, 50) << "a blank or flat screenshot";
  EXPECT_GT(s.permille, 20) << "almost all white";
  EXPECT_LT(s.permille, 900) << "almost no background: not the page";
}

TEST(Browser, ExamplePageRendersWithItsChartsAndColours) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium installed (.ci/run installs it)";
  const std::string python = find_program("python3");
  if (python.empty()) GTEST_SKIP() << "no python3 to read the screenshot";
  std::string page;
  write_page(keduza::testing::example_page_input(fs::path(KEDUZA_SOURCE_DIR) / "examples"), page);
  const Shot s = render(browser, python, page, "page-example");
  expect_a_page(s);
  EXPECT_GT(s.blue, 500) << "the storage bands are missing";
  EXPECT_GT(s.orange, 500) << "the constant-head bands are missing";
}

// Many regions over many steps (thinned charts): still a page, with its charts.
TEST(Browser, ManyStepPageRendersWithItsCharts) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium installed (.ci/run installs it)";
  const std::string python = find_program("python3");
  if (python.empty()) GTEST_SKIP() << "no python3 to read the screenshot";
  std::string page;
  write_page(keduza::testing::many_step_page_input(40, 400), page);
  const Shot s = render(browser, python, page, "page-many-steps");
  expect_a_page(s);
  EXPECT_GT(s.blue, 500) << "the storage bands are missing";
}

// The boxes of the laid-out page, measured by a script run in a copy of it
// (the page itself has none): every text of a chart against every table and
// every other chart. Returns "overlaps N" and a line for each overlap.
constexpr std::string_view measure = R"(<script>
(() => {
  const cut = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 &&
                        a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const name = e => e.tagName + (e.id ? '#' + e.id : '') + '.' + (e.getAttribute('class') || '') +
                    ' "' + (e.textContent || '').slice(0, 30) + '"';
  // A table in a scrolled box shows only what the box does.
  const shown = e => {
    const r = e.getBoundingClientRect(), box = e.closest('.scroll');
    if (!box) return r;
    const c = box.getBoundingClientRect();
    return {left: Math.max(r.left, c.left), right: Math.min(r.right, c.right),
            top: Math.max(r.top, c.top), bottom: Math.min(r.bottom, c.bottom)};
  };
  const tables = [...document.querySelectorAll('table, .tbl')].map(e => [e, shown(e)]);
  const charts = [...document.querySelectorAll('svg')].map(e => [e, e.getBoundingClientRect()]);
  const found = [];
  for (const t of document.querySelectorAll('svg text')) {
    const a = t.getBoundingClientRect();
    if (a.width === 0 || a.height === 0) continue;
    const own = t.closest('svg');
    for (const [e, b] of tables) if (cut(a, b)) found.push(name(t) + ' on ' + name(e));
    for (const [e, b] of charts) if (e !== own && cut(a, b)) found.push(name(t) + ' on ' + name(e));
  }
  const pre = document.createElement('pre');
  pre.id = 'layout';
  pre.textContent = 'overlaps ' + found.length + '\n' + found.slice(0, 20).join('\n');
  document.body.appendChild(pre);
})();
</script>)";

// What `script` (which writes into <pre id="layout">) finds in the page laid
// out in a window `w` pixels wide.
std::string run_script(const std::string& browser, const std::string& page, std::string_view script,
                       int w, const std::string& name) {
  std::string copy = page;
  const auto end = copy.rfind("</body>");
  copy.insert(end == std::string::npos ? copy.size() : end, script);
  const fs::path file = fs::absolute(name + "-" + std::to_string(w) + ".html");
  keduza::testing::write_file(file, copy);
  keduza::testing::ScratchDir profile;
  const auto run = run_process(
      {browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--hide-scrollbars", "--force-device-scale-factor=1",
       "--user-data-dir=" + profile.path().string(), "--window-size=" + std::to_string(w) + ",1000",
       "--dump-dom", "file://" + file.string()},
      "");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto at = run.out.find("<pre id=\"layout\">");
  if (at == std::string::npos) return "no layout measured";
  const auto start = at + std::string_view("<pre id=\"layout\">").size();
  return run.out.substr(start, run.out.find("</pre>", start) - start);
}

std::string layout(const std::string& browser, const std::string& page, int w,
                   const std::string& name) {
  return run_script(browser, page, measure, w, name);
}

// No text of a chart lies on a table or another chart, from 800 px up.
TEST(Browser, ChartTextKeepsOffTablesAndOtherCharts) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium installed (.ci/run installs it)";
  struct Page {
    std::string name;
    PageInput input;
  };
  std::vector<Page> pages;
  pages.push_back({"layout-example",
                   keduza::testing::example_page_input(fs::path(KEDUZA_SOURCE_DIR) / "examples")});
  pages.push_back({"layout-12-regions", keduza::testing::many_step_page_input(12, 40)});
  // Figures of nine digits widen the tables and the charts' axes.
  pages.push_back({"layout-large", keduza::testing::many_step_page_input(5, 40, 5e6f)});
  for (const Page& p : pages) {
    std::string page;
    write_page(p.input, page);
    for (const int w : {800, 1024, 1400}) {
      const std::string found = layout(browser, page, w, p.name);
      EXPECT_TRUE(found.starts_with("overlaps 0")) << p.name << " at " << w << " px:\n" << found;
    }
  }
}

// Each zone map's shapes as the browser has them: per layer and class, the
// area the shape's rings enclose (from the path data the browser parsed).
constexpr std::string_view zone_areas = R"(<script>
(() => {
  const lines = [];
  for (const svg of document.querySelectorAll('svg[aria-label^="zones of layer"]')) {
    const layer = svg.getAttribute('aria-label').split(' ').pop();
    for (const p of svg.querySelectorAll('path')) {
      let area = 0;
      for (const ring of p.getAttribute('d').split('M').filter(r => r.trim())) {
        const v = ring.replace('z', '').trim().split(/[ ,]+/).map(Number);
        for (let k = 0; k < v.length; k += 2) {
          const n = (k + 2) % v.length;
          area += v[k] * v[n + 1] - v[n] * v[k + 1];
        }
      }
      lines.push(layer + ' ' + p.getAttribute('class') + ' ' + Math.abs(area / 2));
    }
  }
  const pre = document.createElement('pre');
  pre.id = 'layout';
  pre.textContent = lines.join('\n');
  document.body.appendChild(pre);
})();
</script>)";

// A DISV model's map drawn from its cells' polygons: each zone's cells (all
// of one area) are as many as the zone file gives it, layer by layer.
TEST(Browser, LayeredGridMapHasTheZoneFilesCells) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium installed (.ci/run installs it)";
  keduza::testing::ScratchDir dir;
  const int layers = 2, rows = 6, cols = 8;
  const auto gen = run_process(
      {KEDUZA_GEN, dir.path().string(), "--connections", "disv", "--layers", std::to_string(layers),
       "--rows", std::to_string(rows), "--cols", std::to_string(cols), "--regions", "4"},
      "");
  ASSERT_EQ(gen.status, 0) << gen.err;
  const fs::path html = dir.path() / "page.html";
  const auto run =
      run_process({KEDUZA_BINARY, "-q", "--html=" + html.string(),
                   (dir.path() / "zones.txt").string(), (dir.path() / "model.cbc").string()},
                  "");
  ASSERT_EQ(run.status, 0) << run.err;
  // The zone file: a selection line, then per layer a control line (with its
  // format in parentheses) and the zones.
  std::map<std::pair<int, int>, int> want;  // (layer, zone) -> cells
  {
    std::ifstream zones(dir.path() / "zones.txt");
    std::string line;
    std::getline(zones, line);
    int layer = 0, cell = 0;
    while (std::getline(zones, line)) {
      if (line.find('(') != std::string::npos) {
        ++layer;
        continue;
      }
      std::istringstream values(line);
      for (int z = 0; values >> z; ++cell) {
        if (z > 0) ++want[{layer, z}];
      }
    }
    ASSERT_EQ(cell, layers * rows * cols);
  }
  std::ifstream in(html);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(page.find("each cell as the polygon of its vertices"), std::string::npos);
  std::istringstream found(run_script(browser, page, zone_areas, 1200, "zones-disv"));
  std::map<std::pair<int, int>, double> area;
  std::map<int, double> layer_area;
  std::map<int, int> layer_cells;
  for (const auto& [at, n] : want) layer_cells[at.first] += n;
  int layer = 0;
  std::string cls;
  double a = 0.0;
  while (found >> layer >> cls >> a) {
    // Class "zN": the region of index N, here zone N + 1 (zones 1 to 4 are all regions).
    area[{layer, std::stoi(cls.substr(1)) + 1}] += a;
    layer_area[layer] += a;
  }
  std::map<std::pair<int, int>, int> got;
  for (const auto& [at, v] : area) {
    got[at] = static_cast<int>(std::lround(v / (layer_area[at.first] / layer_cells[at.first])));
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace keduza::report
