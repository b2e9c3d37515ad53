/*
 * Implements GioDesktop. reveal_file turns the path into a file URI and asks the file manager on
 * the session bus to show it. When that fails, it opens the parent folder through xdg-open, then
 * through GIO's default handler. download_folder and open_outside hand off to shared helpers.
 */
#include "shell/gtk/desktop.h"

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/linux/home_folders_linux.h"
#include "shell/opener.h"

namespace tavrin::platform {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

std::string uri_of(GFile* file) {
  const GCharPtr uri(g_file_get_uri(file));
  return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

std::optional<std::string> GioDesktop::download_folder() { return downloads_folder(); }

void GioDesktop::reveal_file(const std::string& path) {
  // A relative path is taken from the working folder, as the download that made it was.
  const auto file = adopt(g_file_new_for_path(path.c_str()));
  // The folder is opened only when the bus call failed. A file without a parent, the root, has its
  // own URI opened.
  if (show_item_in_file_manager(uri_of(file.get()))) return;
  const auto parent = adopt(g_file_get_parent(file.get()));
  (void)open_folder(*spawner_, uri_of(parent ? parent.get() : file.get()));
}

void GioDesktop::open_outside(const std::string& url) { platform::open_outside(*spawner_, url); }

bool show_item_in_file_manager(std::string_view file_uri) {
  GError* error = nullptr;
  const auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  // The error is owned so that it is freed; only success or failure is reported.
  const GErrorPtr bus_error(error);
  if (!bus) return false;
  const std::string uri(file_uri);
  // ShowItems takes an array of URIs and a startup id; the empty string passes none.
  const gchar* uris[] = {uri.c_str(), nullptr};
  error = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kFileManager, kFileManagerPath, kFileManager, "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  const GErrorPtr call_error(error);
  return reply != nullptr;
}

// A URI, never a bare path, reaches xdg-open: a name cannot pass for one of its options.
bool open_folder(Spawner& spawner, std::string_view folder_uri) {
  const std::string uri(folder_uri);
  if (run_detached(spawner, "xdg-open", uri)) return true;
  GError* error = nullptr;
  // Reached only when run_detached reports that xdg-open was not started.
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  const GErrorPtr launch_error(error);
  return launched;
}

}  // namespace tavrin::platform
