// What every Keychain must do, run against the in-memory one and the real keyring alike.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shell/keychain.h"

namespace tavrin::test {

// `tag` keeps items of separate runs apart in a shared keyring.
inline void check_keychain_contract(platform::Keychain& k, const std::string& tag) {
  using K = platform::Keychain;
  const std::string service = "net.tavrin.desktop.test." + tag;
  const std::string other_service = service + ".other";
  std::string data = "left over";

  EXPECT_EQ(k.copy_matching(service, "a", data), K::kItemNotFound);
  EXPECT_EQ(data, "");
  EXPECT_EQ(k.update(service, "a", "x"), K::kItemNotFound);
  EXPECT_EQ(k.remove(service, "a"), K::kItemNotFound);

  EXPECT_EQ(k.add(service, "a", "first"), K::kSuccess);
  EXPECT_EQ(k.add(service, "a", "second"), K::kDuplicateItem);
  EXPECT_EQ(k.copy_matching(service, "a", data), K::kSuccess);
  EXPECT_EQ(data, "first") << "a refused add must leave the item as it was";

  // Service and account both name the item.
  EXPECT_EQ(k.copy_matching(service, "b", data), K::kItemNotFound);
  EXPECT_EQ(k.copy_matching(other_service, "a", data), K::kItemNotFound);
  EXPECT_EQ(k.add(other_service, "a", "elsewhere"), K::kSuccess);

  EXPECT_EQ(k.update(service, "a", "replaced"), K::kSuccess);
  EXPECT_EQ(k.copy_matching(service, "a", data), K::kSuccess);
  EXPECT_EQ(data, "replaced");
  EXPECT_EQ(k.copy_matching(other_service, "a", data), K::kSuccess);
  EXPECT_EQ(data, "elsewhere");

  // Data is bytes, not text.
  const std::string bytes("\x00\xff\xfe line\n\x80", 10);
  EXPECT_EQ(k.update(service, "a", bytes), K::kSuccess);
  EXPECT_EQ(k.copy_matching(service, "a", data), K::kSuccess);
  EXPECT_EQ(data, bytes);

  EXPECT_EQ(k.remove(service, "a"), K::kSuccess);
  EXPECT_EQ(k.copy_matching(service, "a", data), K::kItemNotFound);
  EXPECT_EQ(k.remove(service, "a"), K::kItemNotFound);
  EXPECT_EQ(k.remove(other_service, "a"), K::kSuccess);
}

}  // namespace tavrin::test
