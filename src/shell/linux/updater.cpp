/*
 * Updates run through a separate helper program. Each check or install writes a request into an
 * in-memory file that becomes the helper's standard input. The helper's whole standard output is
 * read as the answer within a time limit, a zero exit is required, and then the answer is parsed.
 * HelperUpdater::create validates the settings and running version before any helper runs. check()
 * then also holds any offered release to the updater's promises. make_updater falls back to
 * UnbuiltUpdater, which returns the creation error from both calls, so a caller always gets an
 * Updater.
 */
#include "shell/linux/updater.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/linux/spawn.h"
#include "shell/linux/updater_http.h"
#include "util/clock.h"
#include "util/os.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using updater_protocol::Answer;
using updater_protocol::Request;

// The helper's own time-outs end a transfer first; the rest is its start and, for an install,
// unpacking and writing the tree.
constexpr std::chrono::seconds kCheckLimit{updater_http::kManifestLimits.total_seconds + 30};
// Each limit is the helper's own transfer limit plus slack: 30 s more for a check, ten minutes
// more for an install.
constexpr std::chrono::seconds kInstallLimit{updater_http::kArchiveLimits.total_seconds + 10 * 60};

Result<void, std::string> check_helper_file(const fs::path& helper) {
  struct stat st {};
  // stat follows symlinks. The target must be a regular file that this process may execute.
  if (::stat(helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(helper.c_str(), X_OK) != 0)
    return unexpected("no update helper at " + helper.string());
  return Ok{};
}

// The request as the helper's standard input: a file in memory, read from its start.
Result<Fd, std::string> request_file(const std::string& text) {
  // MFD_CLOEXEC keeps this descriptor out of unrelated execs; the helper gets it through
  // Command.in as its stdin.
  Fd fd(::memfd_create("tavrin-update-request", MFD_CLOEXEC));
  if (!fd) return unexpected("cannot hold the request: " + system_error_text(errno));
  // Writing leaves the offset at the end. Seeking back to 0 lets the helper read the request
  // instead of meeting end of file at once.
  if (!write_all(fd.get(), text) || ::lseek(fd.get(), 0, SEEK_SET) != 0)
    return unexpected("cannot hold the request: " + system_error_text(errno));
  return fd;
}

std::string ending_text(int status) {
  // A helper killed by SIGKILL reads "was ended by signal 9".
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(WEXITSTATUS(status));
}

std::string too_slow(std::chrono::milliseconds limit) {
  return "the update helper did not answer within " + std::to_string(limit.count()) + " ms";
}

long long ms_left(Clock& clock, Clock::time_point deadline) {
  // This goes negative once the deadline has passed.
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
}

// The helper's whole standard output, until it closes it; the helper is killed when it takes
// longer than `limit` or says more than any answer holds.
Result<std::string, std::string> read_answer_text(Process& helper, Clock& clock,
                                                  Clock::time_point deadline,
                                                  std::chrono::milliseconds limit) {
  std::string text;
  for (;;) {
    // The deadline is shared with the wait loop in ask(), so one limit covers both reading and
    // exiting.
    const long long left = ms_left(clock, deadline);
    if (left <= 0) {
      helper.signal(SIGKILL);
      return unexpected(too_slow(limit));
    }
    pollfd p{helper.stdout_pipe.get(), POLLIN, 0};
    // Polls for at most a second at a time, so the deadline is rechecked: with 2500 ms left it
    // waits 1000.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return unexpected(system_error_text(errno));
    // A poll time-out or EINTR just goes round again.
    if (ready <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(p.fd, buf, sizeof buf);
    // End of file completes the answer, though the helper may still be exiting.
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return unexpected(system_error_text(errno));
    }
    text.append(buf, static_cast<std::size_t>(n));
    // The size is checked after appending, so the text may pass the limit by up to one buffer
    // before it is refused.
    if (text.size() > updater_protocol::kMaxMessageBytes) {
      helper.signal(SIGKILL);
      return unexpected("the update helper's answer is too long");
    }
  }
}

// Stands in when HelperUpdater::create failed, and returns the same error from every call.
class UnbuiltUpdater final : public Updater {
 public:
  explicit UnbuiltUpdater(std::string error) : error_(std::move(error)) {}
  Result<std::optional<Release>, std::string> check() override { return unexpected(error_); }
  Result<void, std::string> download_and_install(const Release&) override {
    return unexpected(error_);
  }

 private:
  std::string error_;
};

}  // namespace

Result<HelperUpdater, std::string> HelperUpdater::create(const UpdaterSettings& settings,
                                                         std::string_view running_version,
                                                         HelperOptions options) {
  if (!starts_with_https(settings.endpoint))
    return unexpected("updater endpoint: \"" + settings.endpoint + "\" is not an https URL");
  // An empty public key or identifier is refused here, before any helper is started.
  if (settings.pubkey.empty()) return unexpected("updater public key: none is set");
  auto running = Version::parse(running_version);
  if (!running) return unexpected("running version: " + running.error());
  if (settings.identifier.empty()) return unexpected("no identifier for the running program");
  // Both the parsed running version and its exact text are kept. checked_release compares against
  // each.
  return HelperUpdater(settings, std::move(*running), std::string(running_version),
                       std::move(options));
}

Result<Answer, std::string> HelperUpdater::ask(const Request& request) const {
  // An explicit helper path in the options replaces the one found beside the running program.
  auto helper = options_.helper ? Result<fs::path, std::string>(*options_.helper)
                                : helper_of_running_program();
  if (!helper) return unexpected(helper.error());
  if (auto ok = check_helper_file(*helper); !ok) return unexpected(ok.error());
  auto input = request_file(updater_protocol::write_request(request));
  if (!input) return unexpected(input.error());

  Command command;
  command.program = helper->string();
  command.cwd = "/";
  command.in = Stdio::to(std::move(*input));
  command.out = Stdio::pipe();
  // Its errors are in its answer; what it logs besides (after an install) joins the program's.
  command.err = Stdio::inherit();
  auto spawned = spawn(command);
  if (!spawned) return unexpected("cannot run the update helper: " + spawned.error());
  Process& child = *spawned;
  const bool install = request.kind == Request::Kind::kInstall;
  // An explicit time_limit replaces both defaults.
  const auto limit = options_.time_limit.value_or(install ? kInstallLimit : kCheckLimit);
  Clock& clock = steady_clock();
  const auto deadline = clock.now() + limit;
  auto text = read_answer_text(child, clock, deadline, limit);
  // Reading is over, so the pipe's read end is closed before waiting for the exit.
  child.stdout_pipe.reset();
  // Done talking, it may still be on its way out; one that stays is ended at the same time.
  while (text && child.try_wait() == Process::State::Running) {
    if (ms_left(clock, deadline) <= 0) {
      // A helper still running at the deadline is killed. Its answer is then discarded for the
      // time-out error, and wait() below reaps it.
      child.signal(SIGKILL);
      text = unexpected(too_slow(limit));
      break;
    }
    clock.sleep_for(std::chrono::milliseconds(5));
  }
  // The helper is always reaped before any error is returned.
  if (!child.wait() || !child.wait_status())
    return unexpected("the update helper could not be waited for");
  // A reading error is reported only once the helper is reaped.
  if (!text) return unexpected(text.error());
  const int status = *child.wait_status();
  // A signal or non-zero exit fails the request even when a full answer was read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return unexpected("the update helper " + ending_text(status));
  // The request's kind tells read_answer which answers to accept.
  auto answer = updater_protocol::read_answer(*text, request.kind);
  if (!answer) return unexpected("the update helper's answer: " + answer.error());
  return answer;
}

// What the helper offers is held to what the updater promises: a release of this program,
// newer than the running version, from an https address.
Result<Release, std::string> HelperUpdater::checked_release(Release release) const {
  auto offered = Version::parse(release.version);
  if (!offered) return unexpected("the offered version: " + offered.error());
  // The offer must be strictly newer: "1.2.0" against a running "1.2.0" is refused.
  if (!(*offered > running_))
    return unexpected("the offered version " + release.version + " is not newer than " +
                      running_text_);
  // The helper's echo of the running version must match the text exactly, not just compare equal
  // as a version.
  if (release.current_version != running_text_)
    return unexpected("the helper checked for " + release.current_version + ", not " +
                      running_text_);
  if (!starts_with_https(release.url))
    return unexpected("\"" + release.url + "\" is not an https URL");
  if (release.signature.empty()) return unexpected("the release has no signature");
  return release;
}

// What every request to the helper carries.
Request HelperUpdater::request_of(Request::Kind kind) const {
  Request request;
  request.kind = kind;
  request.settings = settings_;
  request.running_version = running_text_;
  // The extra CA file is passed only when the options set one.
  if (options_.extra_ca_file) request.extra_ca_file = options_.extra_ca_file->string();
  return request;
}

Result<std::optional<Release>, std::string> HelperUpdater::check() {
  auto answer = ask(request_of(Request::Kind::kCheck));
  if (!answer) return unexpected(answer.error());
  switch (answer->kind) {
    case Answer::Kind::kUpToDate:
      // Up to date is a success with no release.
      return std::optional<Release>();
    case Answer::Kind::kRelease: {
      auto release = checked_release(std::move(answer->release));
      if (!release) return unexpected(release.error());
      return std::optional<Release>(std::move(*release));
    }
    // An error answer, or an install answer to a check, yields the answer's error text.
    case Answer::Kind::kError:
    case Answer::Kind::kInstalled:
      break;
  }
  return unexpected(answer->error);
}

Result<void, std::string> HelperUpdater::download_and_install(const Release& release) {
  Request request = request_of(Request::Kind::kInstall);
  // A target in the options replaces the running program's own install location.
  if (options_.install_target) {
    request.target = *options_.install_target;
  } else {
    auto own = InstallTarget::of_running_program();
    if (!own) return unexpected(own.error());
    request.target = std::move(*own);
  }
  // The release is sent as given; checked_release is not run again here.
  request.release = release;
  auto answer = ask(request);
  if (!answer) return unexpected(answer.error());
  // Any answer other than kInstalled fails with the answer's error text.
  if (answer->kind != Answer::Kind::kInstalled) return unexpected(answer->error);
  return Ok{};
}

Result<fs::path, std::string> helper_of_running_program() {
  const auto exe = running_program();
  if (!exe) return unexpected(exe.error());
  // Inside an install tree the helper lives at a fixed path under the tree's root; otherwise it
  // sits beside the executable.
  if (const auto root = install_tree_of(*exe)) return *root / updater_protocol::kHelperInTree;
  return exe->parent_path() / updater_protocol::kHelperName;
}

std::shared_ptr<Updater> make_updater(const UpdaterSettings& settings,
                                      std::string_view running_version) {
  auto updater = HelperUpdater::create(settings, running_version);
  // A bad setting does not leave the caller without an updater: it gets one whose every call
  // returns that error.
  if (!updater) return std::make_shared<UnbuiltUpdater>(updater.error());
  return std::make_shared<HelperUpdater>(std::move(*updater));
}

}  // namespace tavrin::platform
