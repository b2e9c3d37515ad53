// What the program and its update helper say to each other: one request on the helper's
// standard input, one answer on its standard output, then the helper ends.
//
//   tavrin-update 1              the protocol and its version
//   <kind>                       check | install; up-to-date | release | installed | error
//   <name> <length>              each field: its name, the length of its value in bytes,
//   <value>                      then the value itself and a line break
//   ...
//   end
//
// Each kind has its fields in a fixed order, some of them optional. A message with another
// version, an unknown kind, a field unknown, repeated or out of order, a required field
// missing, a text that is not UTF-8 where one is shown, or anything after "end" is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/linux/updater_settings.h"
#include "shell/updater.h"
#include "util/result.h"

namespace tavrin::platform::updater_protocol {

inline constexpr std::string_view kVersionLine = "tavrin-update 1";
// The helper's place in an install tree, and its name beside the programs in a build folder.
inline constexpr std::string_view kHelperInTree = "libexec/tavrin-desktop/tavrin-update";
inline constexpr std::string_view kHelperName = "tavrin-update";
// A manifest is at most 1 MiB; its notes and signature are all an answer carries.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{4} << 20;

struct Request {
  enum class Kind { kCheck, kInstall };
  Kind kind = Kind::kCheck;
  UpdaterSettings settings;
  std::string running_version;
  InstallTarget target;  // install only: the tree that the release replaces
  Release release;       // install only: the release that check offered
  // Test helpers only: one more trusted CA certificate file. The program's helper refuses it.
  std::optional<std::string> extra_ca_file;
};

struct Answer {
  enum class Kind { kUpToDate, kRelease, kInstalled, kError };
  Kind kind = Kind::kError;
  Release release;    // kRelease
  std::string error;  // kError
};

[[nodiscard]] std::string write_request(const Request& request);
[[nodiscard]] Result<Request, std::string> read_request(std::string_view text);

[[nodiscard]] std::string write_answer(const Answer& answer);
// Only the kinds that answer `asked`: up-to-date or release for a check, installed for an
// install, and error for both.
[[nodiscard]] Result<Answer, std::string> read_answer(std::string_view text, Request::Kind asked);

}  // namespace tavrin::platform::updater_protocol
