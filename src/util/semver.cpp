/*
 * Parses SemVer text by cutting off build metadata at the first "+", then the pre-release part at
 * the first remaining "-", then splitting the core at dots into three digit strings. Numbers stay
 * as strings and compare by length, then by characters. to_string joins the same pieces back
 * together. Ordering compares the core, then the pre-release identifiers, and never looks at build
 * metadata.
 */
#include "util/semver.h"

#include <algorithm>

namespace tavrin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Digit strings without leading zeroes compare as numbers by length first.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Length alone works only because there are no leading zeros: "10" beats "9" at once, and
  // same-length digit strings such as "12" and "19" order correctly by character.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Every dot yields a part, so "" gives one empty part and "1..2" gives an empty middle part;
// callers rely on these empty parts to reject the text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

Result<std::string, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return unexpected(std::string(what) + " is empty");
  if (!all_digits(part)) return unexpected(std::string(what) + " is not a number");
  // A lone "0" passes; "01" does not.
  if (part.size() > 1 && part[0] == '0')
    return unexpected(std::string(what) + " has a leading zero");
  return std::string(part);
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric pre-release identifiers may
// not start with a zero, build identifiers may.
Result<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                bool prerelease) {
  const std::string_view what = prerelease ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  for (const std::string_view id : split_dots(text)) {
    if (id.empty()) return unexpected(std::string(what) + " has an empty identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return unexpected(std::string(what) + " identifier \"" + std::string(id) +
                        "\" has a character outside [0-9A-Za-z-]");
    // The all_digits test lets "0a" through as alphanumeric, while "00" and "01" are rejected; "0"
    // on its own is fine.
    if (prerelease && id.size() > 1 && id[0] == '0' && all_digits(id))
      return unexpected("pre-release identifier \"" + std::string(id) + "\" has a leading zero");
    out.emplace_back(id);
  }
  return out;
}

std::string join_dots(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

// Numeric identifiers rank below alphanumeric ones; alphanumerics compare in ASCII order.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) return compare_numbers(a, b);
  // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<Version, std::string> Version::parse(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  std::string_view rest = text;
  std::string_view build_text;
  std::string_view pre_text;
  bool has_build = false;
  bool has_pre = false;
  // Splitting at "+" first keeps a "-" inside build metadata, as in "1.0.0+x-y", from being read
  // as the start of a pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  // Only the first "-" splits, so "1.0.0-alpha-1" keeps "alpha-1" as one identifier.
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  const std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) return unexpected(quoted + " is not a version: it needs major.minor.patch");
  Version v;
  const std::string_view names[] = {"major version", "minor version", "patch version"};
  std::string* fields[] = {&v.major_, &v.minor_, &v.patch_};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], names[i]);
    if (!n) return unexpected(quoted + " is not a version: " + n.error());
    *fields[i] = std::move(*n);
  }
  // The flag rather than pre_text decides, so "1.0.0-" reaches parse_identifiers with empty text
  // and fails on its empty identifier.
  if (has_pre) {
    auto ids = parse_identifiers(pre_text, true);
    if (!ids) return unexpected(quoted + " is not a version: " + ids.error());
    v.prerelease_ = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_text, false);
    if (!ids) return unexpected(quoted + " is not a version: " + ids.error());
    v.build_ = std::move(*ids);
  }
  return v;
}

std::string Version::to_string() const {
  std::string out = major_ + '.' + minor_ + '.' + patch_;
  // A parsed pre-release is never an empty list when present, so dropping the "-" for an empty
  // list still round-trips.
  if (!prerelease_.empty()) out += '-' + join_dots(prerelease_);
  if (!build_.empty()) out += '+' + join_dots(build_);
  return out;
}

std::weak_ordering Version::operator<=>(const Version& other) const {
  for (const auto member : {&Version::major_, &Version::minor_, &Version::patch_}) {
    if (const auto c = compare_numbers(this->*member, other.*member); c != 0) return c;
  }
  // A pre-release ranks below the release itself.
  if (prerelease_.empty() != other.prerelease_.empty())
    return prerelease_.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  // When the shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
  const size_t n = std::min(prerelease_.size(), other.prerelease_.size());
  for (size_t i = 0; i < n; ++i) {
    if (const auto c = compare_identifiers(prerelease_[i], other.prerelease_[i]); c != 0) return c;
  }
  return prerelease_.size() <=> other.prerelease_.size();
}

}  // namespace tavrin
