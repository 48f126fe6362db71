// The example model's page rendered by a real browser (headless Chromium):
// the screenshot has the window's size and shows the page, not a blank sheet.
// Skipped when no Chromium is installed (CI installs it).
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace keduza::report
