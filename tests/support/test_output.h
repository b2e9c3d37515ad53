// A folder of the running test's own under the build tree, for the pictures and files a test
// leaves for a person to look at. Kept after the run; each test has its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tavrin::test {

inline std::filesystem::path test_output_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(TAVRIN_BINARY_DIR) / "test-output";
  if (info != nullptr) dir /= std::string(info->test_suite_name()) + "." + info->name();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace tavrin::test
