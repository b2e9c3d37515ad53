// The updater component: finds a newer release, downloads, verifies and installs it.
// Both calls block; run them on the task runtime's blocking pool.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace tavrin::platform {

struct Release {
  std::string version;          // the offered version, greater than the running one
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the archive's
  std::string signature;  // the archive's signature text
};

class Updater {
 public:
  virtual ~Updater() = default;
  // A release greater than the running version, none, or why the check failed (including an
  // updater that cannot be built from the build's settings).
  virtual Result<std::optional<Release>, std::string> check() = 0;
  // Downloads the release's archive, verifies its signature and installs it.
  virtual Result<void, std::string> download_and_install(const Release& release) = 0;
};

}  // namespace tavrin::platform
