// The external conformance data, read where it lies in the shared folder (TAVRIN_TESTDATA, else
// the folder the build was configured with); never copied into the repository. A clone on its
// own has none: the tests that read it are skipped and say how to name it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavrin::test {

inline std::string testdata_dir() {
  const char* env = std::getenv("TAVRIN_TESTDATA");
  return env && *env ? env : TAVRIN_TESTDATA_DIR;
}

// Empty when `file` (relative to the data folder) is there, else why a test that reads it skips.
inline std::string testdata_missing(const std::string& file) {
  const std::filesystem::path path = std::filesystem::path(testdata_dir()) / file;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return {};
  return "no conformance data at " + path.string() +
         ": name the shared folder with TAVRIN_SHARED=<folder> when configuring (or put it "
         "beside the checkout as ../shared)";
}

}  // namespace tavrin::test

// Skips the current test when the data file is not there.
#define TAVRIN_SKIP_WITHOUT_TESTDATA(file)                                          \
  if (const std::string why = ::tavrin::test::testdata_missing(file); !why.empty()) \
  GTEST_SKIP() << why
