/*
 * Serves one request of the update helper. It reads the request text from standard input up to the
 * protocol's largest message, parses it, applies the rules on extra certificates and install
 * targets, then runs a MinisignUpdater for a check or an install and writes one answer to standard
 * output. A failure in reading, parsing, the rules or the updater becomes an error answer, so the
 * caller gets output unless the write itself fails. After a successful install the desktop is
 * refreshed, and problems there are only printed to standard error.
 */
#include "shell/linux/updater_helper.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "shell/linux/desktop_links.h"
#include "shell/linux/linux_spawner.h"
#include "shell/linux/updater_minisign.h"
#include "shell/linux/updater_protocol.h"
#include "util/os.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using updater_protocol::Answer;
using updater_protocol::Request;

Answer error_answer(std::string text) { return {Answer::Kind::kError, {}, std::move(text)}; }

// An update replaces <root>/bin/<program> with the rest of the tree: the program is one name in
// bin/.
Result<void, std::string> check_program(const fs::path& program) {
  const auto name = program.filename();
  // Rebuilding "bin"/filename matches only a one-level path under bin: "bin/tavrin" passes,
  // "usr/bin/tavrin" fails, and "bin/" matches itself but is caught by its empty name.
  if (program != fs::path("bin") / name || name.empty() || name == "." || name == "..")
    return unexpected("the program \"" + program.string() + "\" is not one in bin/");
  return Ok{};
}

Result<void, std::string> check_install_target(const InstallTarget& target,
                                               const HelperRules& rules) {
  if (auto ok = check_program(target.program); !ok) return ok;
  // Without own_tree_only any root is accepted, so test helpers can be pointed at other trees.
  if (!rules.own_tree_only) return Ok{};
  const auto exe = running_program();
  if (!exe) return unexpected(exe.error());
  auto own = tree_of_helper(*exe);
  if (!own) return unexpected(own.error());
  if (*own != target.root)
    return unexpected(target.root.string() + " is not the tree of the update helper at " +
                      exe->string());
  return Ok{};
}

// The desktop is told of the new tree; the update stands whatever this finds, so what goes
// wrong is only logged.
void refresh_desktop(const fs::path& root) {
  LinuxSpawner spawner;
  for (const auto& problem : refresh_desktop_after_update(root, desktop_data_folders(), spawner))
    std::fprintf(stderr, "tavrin-update: after the update: %s\n", problem.c_str());
}

Answer answer(const Request& request, const HelperRules& rules) {
  if (request.extra_ca_file && !rules.extra_ca_allowed)
    return error_answer("this update helper trusts no certificate beyond the system's");
  UpdaterOptions options;
  if (request.extra_ca_file) options.extra_ca_file = fs::path(*request.extra_ca_file);
  const bool install = request.kind == Request::Kind::kInstall;
  // The target is checked before any updater is made, so a refused target never reaches the
  // network.
  if (install) {
    if (auto ok = check_install_target(request.target, rules); !ok) return error_answer(ok.error());
    options.install_target = request.target;
  }
  auto updater = MinisignUpdater::create(request.settings, request.running_version, options);
  if (!updater) return error_answer(updater.error());
  if (install) {
    auto installed = updater->download_and_install(request.release);
    if (!installed) return error_answer(installed.error());
    // Runs only after the install succeeded and cannot turn it into an error answer.
    refresh_desktop(request.target.root);
    return {Answer::Kind::kInstalled, {}, {}};
  }
  auto checked = updater->check();
  if (!checked) return error_answer(checked.error());
  // A successful check with no release means the running version is current.
  if (!*checked) return {Answer::Kind::kUpToDate, {}, {}};
  return {Answer::Kind::kRelease, std::move(**checked), {}};
}

// Standard input to its end, or nothing when it holds more than any request.
std::optional<std::string> read_request_text() {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after each append, so reading stops once the text passes kMaxMessageBytes instead of
    // buffering unbounded input.
    if (text.size() > updater_protocol::kMaxMessageBytes) return std::nullopt;
  }
}

}  // namespace

std::string answer_request(std::string_view text, const HelperRules& rules) {
  auto request = updater_protocol::read_request(text);
  if (!request) return write_answer(error_answer("the request: " + request.error()));
  return write_answer(answer(*request, rules));
}

Result<fs::path, std::string> tree_of_helper(const fs::path& exe) {
  const fs::path place(updater_protocol::kHelperInTree);
  fs::path root = exe;
  // Walks the helper's place from its last part backward, stripping one matching name from exe per
  // part: for the header's layout, /opt/x/libexec/tavrin-desktop/tavrin-update yields /opt/x, and
  // any differing part is an error.
  for (auto part = place.end(); part != place.begin();) {
    --part;
    if (root.filename() != *part) return unexpected(exe.string() + " is not in an install tree");
    root = root.parent_path();
  }
  return root;
}

int run_update_helper(int argc, char**, const HelperRules& rules) {
  std::string out;
  if (argc != 1) {
    out = write_answer(error_answer("the update helper takes no arguments"));
  } else if (const auto request = read_request_text()) {
    out = answer_request(*request, rules);
  } else {
    out = write_answer(error_answer("the request cannot be read"));
  }
  if (!write_all(STDOUT_FILENO, out)) return 1;
  // Wrong arguments still get an error answer but exit with 2, and a failed write exits with 1.
  return argc == 1 ? 0 : 2;
}

}  // namespace tavrin::platform
