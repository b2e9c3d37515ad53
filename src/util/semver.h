// Semantic versions as Semantic Versioning 2.0.0 defines them, strictly: no leading "v", no
// spaces, no leading zeroes in numbers, nothing left out.
//
// Numbers have no size limit. Version texts such as "99999999999999999999999.0.0" are valid
// SemVer, so major, minor, patch and numeric pre-release identifiers are kept as their digits and
// compared as unbounded numbers.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tavrin {

class Version {
 public:
  // The whole text must be one version; anything else is an error that says what is wrong.
  [[nodiscard]] static Result<Version, std::string> parse(std::string_view text);

  // The canonical text, which for a parsed version is exactly the text it was parsed from.
  std::string to_string() const;

  // Decimal digits without leading zeroes ("0" for zero).
  const std::string& major() const { return major_; }
  const std::string& minor() const { return minor_; }
  const std::string& patch() const { return patch_; }
  const std::vector<std::string>& prerelease() const { return prerelease_; }
  const std::vector<std::string>& build() const { return build_; }

  // Precedence: build metadata does not count, so two versions that differ only in it are
  // equivalent (std::weak_ordering) without being equal.
  std::weak_ordering operator<=>(const Version& other) const;

  // Exact equality: the same text, build metadata included.
  bool operator==(const Version& other) const = default;

 private:
  Version() = default;

  std::string major_;
  std::string minor_;
  std::string patch_;
  std::vector<std::string> prerelease_;
  std::vector<std::string> build_;
};

}  // namespace tavrin
