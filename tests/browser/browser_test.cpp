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

TEST(Browser, ExamplePageRendersWithItsChartsAndColours) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium installed (.ci/run installs it)";
  const std::string python = find_program("python3");
  if (python.empty()) GTEST_SKIP() << "no python3 to read the screenshot";

  // Kept beside the test program, so the screenshot can be looked at.
  const fs::path page_file = fs::absolute("page-example.html");
  const fs::path shot = fs::absolute("page-example.png");
  std::string page;
  write_page(keduza::testing::example_page_input(fs::path(KEDUZA_SOURCE_DIR) / "examples"), page);
  keduza::testing::write_file(page_file, page);
  fs::remove(shot);

  keduza::testing::ScratchDir profile;
  keduza::testing::ProcessOptions options;
  options.seconds = 120;
  const auto run = run_process(
      {browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--hide-scrollbars", "--force-device-scale-factor=1",
       "--user-data-dir=" + profile.path().string(), "--screenshot=" + shot.string(),
       "--window-size=" + std::to_string(width) + "," + std::to_string(height),
       "file://" + page_file.string()},
      "", options);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fs::exists(shot)) << run.err;

  // Size, colours, share of non-white pixels, then pixels of the IN / gain blue
  // and of the OUT / loss orange (drawn only where the SVG charts rendered).
  const auto stats =
      run_process({python, std::string(KEDUZA_SOURCE_DIR) + "/tests/browser/png_stats.py",
                   shot.string(), "2f6db5", "e07b22"},
                  "", options);
  ASSERT_EQ(stats.status, 0) << stats.err;
  std::istringstream in(stats.out);
  int w = 0, h = 0, colours = 0, permille = 0, blue = 0, orange = 0;
  in >> w >> h >> colours >> permille >> blue >> orange;
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  EXPECT_GT(colours, 50) << "a blank or flat screenshot";
  EXPECT_GT(permille, 20) << "almost all white";
  EXPECT_LT(permille, 900) << "almost no background: not the page";
  EXPECT_GT(blue, 500) << "the IN bars are missing";
  EXPECT_GT(orange, 500) << "the OUT bars are missing";
}

}  // namespace
}  // namespace keduza::report
