// Downloads straight into the Downloads folder under clean, unique names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/pending_downloads.h"
#include "core/state/shell.h"
#include "shell/app.h"
#include "shell/dialog.h"
#include "shell/home_folders.h"

namespace tavrin {

// A download may start only from the portal, the built-in pages, document links and data.
bool download_source_ok(const NavigationPolicy& policy, const url::Url& u);
std::string download_file_name(std::string_view proposed);
bool download_name_free(const PendingDownloads& pending, const std::string& path);
// The first free one of the name and its numbered forms, with the family it was counted in.
DownloadName unique_download_name(const PendingDownloads& pending, const std::string& folder,
                                  const std::string& name);
std::string unique_download_path(const PendingDownloads& pending, const std::string& folder,
                                 const std::string& name);
// The folder downloads go to: the system's, else ~/Downloads, else the working folder;
// created when missing.
std::string download_folder(const platform::HomeFolders& home,
                            const std::optional<std::string>& system_folder);

// Picks and reserves the destination of a started download; none cancels it.
std::optional<std::string> start_download(Shell& shell, const platform::HomeFolders& home,
                                          std::string_view url_text,
                                          std::string_view proposed_destination,
                                          const std::optional<std::string>& system_folder);
// The saved path of a finished download: the web view's, else the oldest reserved one.
std::optional<std::string> finish_download(Shell& shell, std::string_view url_text,
                                           const std::optional<std::string>& saved_path);

struct DownloadDialog {
  bool success;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};
std::string download_display_name(const std::optional<std::string>& path);
DownloadDialog download_dialog(bool success, const std::optional<std::string>& path);
inline constexpr std::string_view kShowInFolder = "Show in Folder";

// The guard of portal and document windows.
bool on_download(platform::App& app, const std::shared_ptr<Shell>& shell, platform::Window& window,
                 platform::DownloadEvent& event);
std::function<bool(platform::Window&, platform::DownloadEvent&)> download_handler(
    platform::App& app, std::shared_ptr<Shell> shell);
void download_done_dialog(platform::App& app, platform::MessageDialog dialog, bool success,
                          std::optional<std::string> saved_path);

}  // namespace tavrin
