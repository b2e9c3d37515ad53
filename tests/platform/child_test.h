// One test of this binary, run alone in a child process of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shell/linux/spawn.h"

namespace tavrin::test {

// Runs `test` under `before` (settings and a wrapper, as /usr/bin/env takes them): it must run
// and pass, never skip.
inline void child_test_passes(std::vector<std::string> before, const std::string& test) {
  Command child;
  child.program = "/usr/bin/env";
  child.args = std::move(before);
  child.args.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  child.args.push_back("--gtest_filter=" + test);
  child.in = Stdio::null();
  const auto ran = run_to_end(std::move(child), steady_clock());
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->success()) << ran->out << ran->err;
  EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
  EXPECT_EQ(ran->out.find("SKIPPED"), std::string::npos) << ran->out;
}

}  // namespace tavrin::test
