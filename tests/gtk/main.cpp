// The GTK tests' entry: runs a child scenario when asked to, else the tests. GTK starts only
// when tests run, so that listing them needs no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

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

// A GLib or GTK critical or warning is a call out of order: it fails the test that caused it,
// and is printed as usual.
GLogWriterOutput fail_on_warnings(GLogLevelFlags level, const GLogField* fields, gsize n,
                                  gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    std::string domain = "GLib";
    std::string message;
    for (gsize i = 0; i < n; ++i) {
      const std::string_view key(fields[i].key);
      if (fields[i].length >= 0 || fields[i].value == nullptr) continue;  // binary fields
      const char* value = static_cast<const char*>(fields[i].value);
      if (key == "GLIB_DOMAIN") domain = value;
      if (key == "MESSAGE") message = value;
    }
    ADD_FAILURE() << domain << ((level & G_LOG_LEVEL_WARNING) != 0 ? " warning: " : " critical: ")
                  << message;
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = tavrin::test::run_child_scenario(argc, argv)) return *status;
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  g_log_set_writer_func(fail_on_warnings, nullptr, nullptr);
  const auto root = isolate_home();
  // As the program does, so that its pages paint here as they do there.
  tavrin::platform::choose_renderer();
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("the GTK tests need a display: run them under xvfb-run\n", stderr);
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  std::error_code ec;
  if (!root.empty()) std::filesystem::remove_all(root, ec);
  return status;
}
