/*
 * Follows one WebKit download for the window whose page started it. follow_download attaches a
 * Followed record to the download object and connects three handlers that share it.
 * decide-destination asks the window's handler whether to go on and where to save, failed marks
 * the record, and finished reports the outcome at most once. The record lives as long as the
 * download object, which keeps the raw pointer the handlers get valid.
 */
#include "shell/gtk/download_gtk.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/web_window.h"
#include "shell/linux/home_folders_linux.h"

namespace tavrin::platform {
namespace {

// Key under which the download object holds its Followed record; the destroy function given with
// it frees the record.
constexpr char kStateKey[] = "tavrin-download";

// State shared by the three handlers of one download; url is filled when the destination is
// decided and reused in the Finished report.
struct Followed {
  std::shared_ptr<WebWindow> window;
  std::string url;
  DownloadEvent::Initiator initiator = DownloadEvent::Initiator::Page;
  bool going = false;  // the handler let it go on
  bool failed = false;
  // Keeps the Finished event to one per download.
  bool reported = false;
};

std::string request_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  // An empty string stands for a download with no request or no URI.
  return uri != nullptr ? uri : "";
}

std::optional<std::filesystem::path> destination_path(WebKitDownload* download) {
  const char* uri = webkit_download_get_destination(download);
  if (uri == nullptr) return std::nullopt;
  // Only a file: URI converts to a local path; any other destination gives none.
  const GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::filesystem::path(path.get());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& state = *static_cast<Followed*>(data);
  state.url = request_uri(download);
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Started;
  event.url = state.url;
  event.initiator = state.initiator;
  event.destination = proposed_destination(suggested != nullptr ? suggested : "");
  // Refused, or left with no destination, the download is cancelled; returning TRUE tells WebKit
  // the destination is handled here.
  if (!state.window->take_download(event) || event.destination.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::error_code ec;
  // A relative path from the handler is made absolute against the current directory, because a
  // file URI needs an absolute path; failure of either step cancels.
  const auto absolute = std::filesystem::absolute(event.destination, ec);
  const GCharPtr uri(ec ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The handler chose a free name; a file that appeared there since is not overwritten.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  // Only a download that got this far is reported when it finishes; a cancelled one stays silent.
  state.going = true;
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<Followed*>(data)->failed = true;
}

// WebKit ends every download with this signal, after `failed` when it failed.
void on_finished(WebKitDownload* download, gpointer data) {
  auto& state = *static_cast<Followed*>(data);
  if (!state.going || state.reported) return;
  state.reported = true;
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Finished;
  event.url = state.url;
  event.saved_path = destination_path(download);
  event.success = !state.failed;
  (void)state.window->take_download(event);
}

}  // namespace

std::filesystem::path proposed_destination(std::string_view suggested_name) {
  // Only a proposal: the program's own download rule picks the folder.
  const auto folder = downloads_folder();
  // With no known downloads folder, the Downloads folder under the home directory is used.
  const std::filesystem::path base = folder ? std::filesystem::path(*folder)
                                            : std::filesystem::path(g_get_home_dir()) / "Downloads";
  // Only the last component of the suggested name is kept, so "../x" or "a/b" becomes "x" or "b"
  // inside the folder.
  return base / std::filesystem::path(std::string(suggested_name)).filename();
}

void follow_download(WebKitDownload* download, std::shared_ptr<WebWindow> window) {
  // The record holds the window, keeping it alive as long as the download.
  auto owned = std::make_unique<Followed>(Followed{std::move(window)});
  Followed* state = owned.get();
  // Asked now, as it starts, for the request WebKit downloads.
  state->initiator = state->window->download_initiator(request_uri(download));
  // The download owns its state from here on.
  g_object_set_data_full(G_OBJECT(download), kStateKey, owned.release(),
                         [](gpointer p) { std::unique_ptr<Followed>(static_cast<Followed*>(p)); });
  // state stays valid for these handlers because the download object owns it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), state);
}

}  // namespace tavrin::platform
