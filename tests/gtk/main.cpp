// The GTK tests' entry: runs a child scenario when asked to, else the tests. GTK starts only
// when tests run, so that listing them needs no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "child.h"
#include "shell/gtk/view_settings.h"

namespace {

// Every test and child gets fresh HOME and XDG folders: nothing of the user's is read or
// written.
std::filesystem::path isolate_home() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-gtk-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  const std::filesystem::path root(tmpl);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = tavrin::test::run_child_scenario(argc, argv)) return *status;
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const auto root = isolate_home();
  // As the program does, so that its pages paint here as they do there.
  tavrin::shell::choose_renderer();
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("the GTK tests need a display: run them under xvfb-run\n", stderr);
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  std::error_code ec;
  if (!root.empty()) std::filesystem::remove_all(root, ec);
  return status;
}
