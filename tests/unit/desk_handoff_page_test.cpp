// The hand-off module as embedded names the build's own hospital portal as its one origin.
#include <gtest/gtest.h>

#include <string>

#include "build_values.h"
#include "core/state/pages.h"

namespace tavrin {
namespace {

TEST(DeskHandoffPage, PortalOriginsIsTheBuildsHospitalPortal) {
  const auto* page = pages::page_table().find("/desk/lib/handoff.js");
  ASSERT_NE(page, nullptr);
  const auto bytes = pages::decompress(*page);
  ASSERT_TRUE(bytes);
  const std::string line = "export const PORTAL_ORIGINS = Object.freeze(['" +
                           std::string(build::kHospitalPortal) + "']);";
  EXPECT_NE(bytes->find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace tavrin
