#include "core/downloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/state/policy.h"
#include "core/state/white_space.h"
#include "shell/services.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace tavrin {
namespace {

constexpr std::size_t kMaxNameLength = 180;
constexpr int kMaxNumbered = 9999;
// A Linux file name is at most 255 bytes; a unique name adds " (n)", with n up to a process id.
constexpr std::size_t kMaxNameBytes = 255 - std::string_view(" (4194304)").size();

std::size_t utf8_length(const std::u32string& cps) {
  std::size_t n = 0;
  for (const char32_t c : cps) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

// Cuts whole characters off the end of the stem, so that the extension stays.
std::u32string fit_bytes(std::u32string cps) {
  if (utf8_length(cps) <= kMaxNameBytes) return cps;
  const auto dot = std::find(cps.rbegin(), cps.rend(), U'.');
  std::u32string ext;
  if (dot != cps.rend() && dot + 1 != cps.rend()) ext.assign(dot.base() - 1, cps.end());
  // An extension that leaves no room for a stem is no extension to keep.
  if (utf8_length(ext) > kMaxNameBytes / 2) ext.clear();
  std::u32string stem(cps.begin(), cps.end() - static_cast<std::ptrdiff_t>(ext.size()));
  const std::size_t room = kMaxNameBytes - utf8_length(ext);
  while (!stem.empty() && utf8_length(stem) > room) stem.pop_back();
  stem.insert(stem.end(), ext.begin(), ext.end());
  return stem;
}

bool removed_from_name(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U':' ||
         c == U'<' || c == U'>' || c == U'?' || c == U'|';
}

// One round of the clean-up after the removed characters, in its order: trimmed, the leading
// dots gone, trimmed again, then cut to length and to the file system's bytes. A cut that leaves
// white space at the end keeps it.
std::string clean_round(std::string_view name) {
  std::string out(text::trim(name));
  out.erase(0, std::min(out.find_first_not_of('.'), out.size()));
  std::u32string cps = utf8_to_utf32(text::trim(out));
  if (cps.size() > kMaxNameLength) cps.resize(kMaxNameLength);
  return utf32_to_utf8(fit_bytes(std::move(cps)));
}

}  // namespace

bool download_source_ok(const NavigationPolicy& policy, const url::Url& u) {
  if (is_allowed_origin(policy.allowed_origins, u)) return true;
  if (is_allowed_blob(policy.allowed_origins, u)) return true;
  if (u.scheme() == "blob") {
    auto inner = url::parse(u.path());
    if (inner && is_launcher(*inner)) return true;
  }
  if (is_document_link(policy, u)) return true;
  return u.scheme() == "data";
}

std::string download_file_name(std::string_view proposed) {
  std::string name = utf8_with_replacement(proposed);
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  std::u32string kept;
  for (const char32_t c : utf8_to_utf32(name))
    if (!removed_from_name(c)) kept.push_back(c);
  name = utf32_to_utf8(kept);
  // Again only while a round leaves a hidden name: a trim can bare another leading dot
  // (". .x"). Each round takes that dot at least.
  name = clean_round(name);
  while (name.starts_with('.')) name = clean_round(name);
  // Nothing left (it was dots and spaces alone, which would name the folder itself).
  return name.empty() ? "download" : name;
}

bool download_name_free(const PendingDownloads& pending, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  return !pending.holds(path);
}

DownloadName unique_download_name(const PendingDownloads& pending, const std::string& folder,
                                  const std::string& name) {
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  const auto numbered = [&](long n) {
    return fs::join(folder, stem + " (" + std::to_string(n) + ")" + ext);
  };
  // 0 stands for the name itself, tried first. Numbers other downloads of this name have
  // reserved are skipped in one step, so the cost does not grow with the downloads pending.
  std::string family = folder;
  family += '\0';
  family += name;
  for (int n = pending.first_unreserved(family, 0); n <= kMaxNumbered;
       n = pending.first_unreserved(family, n + 1)) {
    std::string candidate = n == 0 ? fs::join(folder, name) : numbered(n);
    if (download_name_free(pending, candidate)) return {std::move(candidate), std::move(family), n};
  }
  return {numbered(static_cast<long>(::getpid())), {}, 0};
}

std::string unique_download_path(const PendingDownloads& pending, const std::string& folder,
                                 const std::string& name) {
  return unique_download_name(pending, folder, name).path;
}

std::string download_folder(const platform::HomeFolders& home,
                            const std::optional<std::string>& system_folder) {
  std::string folder = ".";
  if (system_folder && !system_folder->empty()) {
    folder = *system_folder;
  } else if (const auto variable = home.home_variable()) {
    folder = fs::join(*variable, "Downloads");
  }
  (void)fs::create_dir_all(folder, 0777);
  return folder;
}

std::optional<std::string> start_download(Shell& shell, const platform::HomeFolders& home,
                                          std::string_view url_text,
                                          std::string_view proposed_destination,
                                          const std::optional<std::string>& system_folder) {
  const auto u = url::parse(url_text);
  if (!u || !download_source_ok(shell.policy, *u)) return std::nullopt;
  const std::string folder = download_folder(home, system_folder);
  const std::string name = download_file_name(proposed_destination);
  // The name is chosen and reserved under one lock so that two downloads never share it.
  return shell.downloads.with([&](PendingDownloads& pending) {
    DownloadName chosen = unique_download_name(pending, folder, name);
    std::string path = chosen.path;
    pending.reserve(std::string(url_text), std::move(chosen));
    return path;
  });
}

std::optional<std::string> finish_download(Shell& shell, std::string_view url_text,
                                           const std::optional<std::string>& saved_path) {
  std::optional<std::string> reserved =
      shell.downloads.with([&](PendingDownloads& pending) { return pending.take(url_text); });
  if (saved_path) return saved_path;
  return reserved;
}

std::string download_display_name(const std::optional<std::string>& path) {
  if (!path) return "The file";
  const auto cut = path->rfind('/');
  return utf8_with_replacement(cut == std::string::npos ? *path : path->substr(cut + 1));
}

DownloadDialog download_dialog(bool success, const std::optional<std::string>& path) {
  const std::string name = download_display_name(path);
  if (success)
    return {true,
            "Download complete",
            "\u201C" + name +
                "\u201D was saved to your Downloads folder.\n\nফাইলটি আপনার ডাউনলোড ফোল্ডারে "
                "সংরক্ষণ করা হয়েছে।",
            {"OK", std::string(kShowInFolder)}};
  return {false,
          "Download didn\u2019t finish",
          "\u201C" + name +
              "\u201D could not be saved. Please try again.\n\nডাউনলোড সম্পূর্ণ হয়নি। অনুগ্রহ "
              "করে আবার চেষ্টা করুন।",
          {"OK"}};
}

void download_done_dialog(platform::App& app, platform::MessageDialog dialog, bool success,
                          std::optional<std::string> saved_path) {
  const auto answer = app.services().dialogs->show(dialog);
  if (success && saved_path && answer == std::optional<std::size_t>(1))
    app.services().desktop->reveal_file(*saved_path);
}

bool on_download(platform::App& app, const std::shared_ptr<Shell>& shell, platform::Window& window,
                 platform::DownloadEvent& event) {
  if (event.kind == platform::DownloadEvent::Kind::Started) {
    // No page saves a file that no person asked for.
    if (event.initiator != platform::DownloadEvent::Initiator::Person) return false;
    const auto chosen =
        start_download(*shell, *app.services().home, event.url, event.destination.string(),
                       app.services().desktop->download_folder());
    if (!chosen) return false;
    event.destination = *chosen;
    return true;
  }
  std::optional<std::string> saved;
  if (event.saved_path) saved = event.saved_path->string();
  saved = finish_download(*shell, event.url, saved);
  if (!app.window(window.label())) return true;
  const DownloadDialog texts = download_dialog(event.success, saved);
  platform::MessageDialog dialog;
  dialog.title = texts.title;
  dialog.message = texts.message;
  dialog.level = texts.success ? platform::MessageDialog::Level::Info
                               : platform::MessageDialog::Level::Warning;
  dialog.buttons = texts.buttons;
  dialog.parent_label = window.label();
  (void)app.tasks().spawn([&app, dialog = std::move(dialog), ok = event.success, saved] {
    download_done_dialog(app, dialog, ok, saved);
  });
  return true;
}

std::function<bool(platform::Window&, platform::DownloadEvent&)> download_handler(
    platform::App& app, std::shared_ptr<Shell> shell) {
  return [&app, shell = std::move(shell)](platform::Window& w, platform::DownloadEvent& e) {
    return on_download(app, shell, w, e);
  };
}

}  // namespace tavrin
