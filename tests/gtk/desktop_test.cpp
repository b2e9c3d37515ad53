// The desktop through GIO, in child processes with their own HOME, PATH and session bus: the
// XDG download folder, and a reveal handed to a file manager that owns
// org.freedesktop.FileManager1, else the folder opened by xdg-open or GIO's default handler.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/linux/linux_spawner.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// The well-known bus name a reveal is sent to. The child in "serve" mode claims it, and in every
// other case nobody owns it on the bus.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
// Introspection data for the one method the fake file manager answers: ShowItems, taking an array
// of URIs and a startup id. It is parsed in desktop_reveal to register the object.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

// A session bus with no services to start on demand: a name nobody owns is not there.
constexpr const char* kSessionConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

// Runs in a fresh child for each case, so the desktop's user folders are read again under that
// case's HOME. It prints the folder or "none" with no newline, because the test compares stdout
// exactly.
TAVRIN_CHILD(desktop_download_folder) {
  (void)args;
  const auto folder = platform::GioDesktop(std::make_shared<LinuxSpawner>()).download_folder();
  std::fputs(folder ? folder->c_str() : "none", stdout);
  return 0;
}

// Handler for calls on the registered object. `dir` is the child's fs::path given as user data.
// Each URI of a ShowItems call becomes one "uri startup=id" line in dir/calls. Every call,
// whatever its method, gets an empty reply, so the caller is not left waiting for its timeout.
void show_items(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer dir) {
  if (std::string(method) == "ShowItems") {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" hands back a new iterator that this code must free, which it does below. "&s" borrows
    // the startup string from `parameters` without copying it.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri))
      append_line(*static_cast<fs::path*>(dir) / "calls", std::string(uri) + " startup=" + startup);
    g_variant_iter_free(uris);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// args: serve|plain, the folder for what happens, the path to reveal.
TAVRIN_CHILD(desktop_reveal) {
  // The arguments follow the command the test builds: 2 is the mode, 3 the record folder, 4 the
  // path to reveal.
  const bool serve = args.at(2) == "serve";
  // Its address becomes the object's user data. It stays valid because handlers run only in the
  // loop below, before this function returns.
  fs::path dir = args.at(3);
  const std::string path = args.at(4);
  platform::GObjectPtr<GDBusConnection> service;
  if (serve) {
    // The file manager on a connection of its own, answered by this thread's loop.
    const platform::GCharPtr address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Return codes 2, 3 and 4 tell apart which setup step failed. The test prints the code when it
    // is not 0.
    if (!address) return 2;
    // A connection of its own, authenticated and registered with the bus so it can own a name. Its
    // callbacks go to the default main context, which the loop below turns.
    service = platform::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    // Static, because the registration keeps using the table after this scope ends.
    static const GDBusInterfaceVTable vtable = {&show_items, nullptr, nullptr, {}};
    if (!service || info == nullptr ||
        g_dbus_connection_register_object(service.get(), "/org/freedesktop/FileManager1",
                                          info->interfaces[0], &vtable, &dir, nullptr,
                                          nullptr) == 0)
      return 3;
    // The registration holds its own reference to the interface info, so the parsed node can be
    // released here.
    g_dbus_node_info_unref(info);
    // Flag 4 is DO_NOT_QUEUE and reply 1 is PRIMARY_OWNER. Any other outcome, including a call
    // that failed, returns 4 rather than running the reveal without an owner.
    const platform::GVariantPtr owned(g_dbus_connection_call_sync(
        service.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kFileManager, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    guint32 result = 0;
    if (owned) g_variant_get(owned.get(), "(u)", &result);
    if (result != 1) return 4;
  }
  std::atomic<bool> done{false};
  // The reveal runs on another thread so this thread can keep dispatching the ShowItems call it
  // causes. Were both on one thread, the call would go unanswered.
  std::thread reveal([&] {
    platform::GioDesktop(std::make_shared<LinuxSpawner>()).reveal_file(path);
    done = true;
  });
  // Polls without blocking, with 5 ms pauses, until the reveal thread sets `done`.
  while (!done) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reveal.join();
  // Written only after reveal_file has returned. The test asserts it exists, which proves the
  // child got this far.
  write_file(dir / "done", "");
  return 0;
}

// Each test gets its own mkdtemp folder. It is removed afterwards, ignoring errors.
class GtkDesktop : public ::testing::Test {
 protected:
  GtkDesktop() {
    std::string tmpl = (fs::temp_directory_path() / "tavrin-desktop-XXXXXX").string();
    // A constructor cannot ASSERT, so a missing temp folder stops the run.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~GtkDesktop() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // An executable script at `path` that writes its arguments, one a line, to `record`.
  static void recorder(const fs::path& path, const fs::path& record) {
    // The script writes to "<record>.part" and then moves it into place, so a waiter never reads a
    // half-written record. printf puts each argument on its own line.
    fs::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                         ".part' && /bin/mv '" + record.string() + ".part' '" + record.string() +
                         "'\n");
    ::chmod(path.c_str(), 0755);
  }

  fs::path dir_;
};

TEST_F(GtkDesktop, TheDownloadFolderIsTheOneTheDesktopNames) {
  const std::string home = (dir_ / "home").string();
  struct Case {
    const char* user_dirs;  // null: no user-dirs.dirs at all
    std::string expected;
  };
  // Expected outputs: a trailing slash is dropped ("/srv/shared downloads/" becomes "/srv/shared
  // downloads"). A download folder equal to HOME, a file without XDG_DOWNLOAD_DIR and no file all
  // give "none".
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home + "/Téléchargements"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/shared downloads/\"\n",
       "/srv/shared downloads"},
      // What xdg-user-dirs writes for a folder the user switched off.
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "none"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "none"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "none"},
      {nullptr, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_dirs ? c.user_dirs : "no file");
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(fs::path(home) / ".config");
    if (c.user_dirs) write_file(fs::path(home) / ".config" / "user-dirs.dirs", c.user_dirs);
    // HOME and XDG_CONFIG_HOME point at this case's folder, so only the user-dirs.dirs written
    // just above is read.
    const auto r = run_child("desktop_download_folder", {},
                             {{{"HOME", home}, {"XDG_CONFIG_HOME", home + "/.config"}}});
    ASSERT_TRUE(r.exited && r.code == 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST_F(GtkDesktop, ARevealGoesToTheFileManagerElseOpensTheFolder) {
  const std::string folder = dir_.string();
  const std::string file = folder + "/Report ü 1.pdf";
  write_file(file, "%PDF");
  // The URI percent-encodes the space as %20 and ü as its UTF-8 bytes %C3%BC.
  const std::string file_uri = "file://" + folder + "/Report%20%C3%BC%201.pdf";
  const std::string folder_uri = "file://" + folder;
  write_file(dir_ / "session.conf", kSessionConfig);
  recorder(dir_ / "bin" / "xdg-open", dir_ / "xdg-opened");
  fs::create_directories(dir_ / "nobin");
  // GIO's default handler for folders, for a desktop without xdg-open.
  recorder(dir_ / "files-app", dir_ / "gio-opened");
  // This desktop entry plus the mimeapps.list below make files-app the default handler for
  // inode/directory. The data and config dirs point at empty paths, so no system handler can
  // answer instead.
  fs::create_directories(dir_ / "data" / "applications");
  write_file(dir_ / "data" / "applications" / "tavrin-test-files.desktop",
             "[Desktop Entry]\nType=Application\nName=Files\nExec=" + folder +
                 "/files-app %u\nMimeType=inode/directory;\nNoDisplay=true\n");
  fs::create_directories(dir_ / "config");
  write_file(dir_ / "config" / "mimeapps.list",
             "[Default Applications]\ninode/directory=tavrin-test-files.desktop\n");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

  struct Case {
    const char* name;
    bool bus;
    bool serve;
    bool has_xdg_open;
    // A relative path is resolved against options.cwd, the folder itself. That is why "Report ü
    // 1.pdf" is expected to give the same URI as the full path.
    std::string reveal;  // as given to reveal_file, from the folder as working folder
    std::string calls;   // what the file manager got
    std::string xdg_opened;
    std::string gio_opened;
  };
  const Case cases[] = {
      {"file manager", true, true, true, file, file_uri + " startup=\n", "", ""},
      {"relative path", true, true, true, "Report ü 1.pdf", file_uri + " startup=\n", "", ""},
      {"no file manager", true, false, true, file, "", folder_uri + "\n", ""},
      {"no session bus", false, false, true, file, "", folder_uri + "\n", ""},
      // GIO hands a local folder to the application as a path.
      {"no xdg-open", true, false, false, file, "", "", folder + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records from the previous case are cleared, so each case's checks see only its own effects.
    for (const char* f : {"calls", "done", "xdg-opened", "gio-opened"}) fs::remove(dir_ / f);
    ChildOptions options;
    options.cwd = folder;
    // Without xdg-open nothing else is on the PATH either: the system has one.
    options.env = {
        {"PATH", c.has_xdg_open ? (dir_ / "bin").string() + ":" + path : (dir_ / "nobin").string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_DATA_DIRS", (dir_ / "nodata").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_CONFIG_DIRS", (dir_ / "noconfig").string()}};
    std::vector<std::string> command = {self_path(), "--child=desktop_reveal",
                                        c.serve ? "serve" : "plain", folder, c.reveal};
    // dbus-run-session gives the child a private bus with the config above, where an unclaimed
    // name has no service to start. Without a bus, the address names a socket that does not exist.
    if (c.bus) {
      command.insert(command.begin(),
                     {"/usr/bin/dbus-run-session", "--dbus-daemon=/usr/bin/dbus-daemon",
                      "--config-file=" + (dir_ / "session.conf").string(), "--"});
    } else {
      options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + folder + "/no-bus";
    }
    // The child is this test binary again, started with --child, so reveal_file runs under the
    // case's PATH, XDG dirs and bus.
    const auto r = run_process(command, options);
    ASSERT_TRUE(r.exited && r.code == 0) << r.code << " " << r.err;
    ASSERT_TRUE(fs::exists(dir_ / "done"));
    for (const auto& [record, expected] :
         {std::pair{"xdg-opened", c.xdg_opened}, std::pair{"gio-opened", c.gio_opened}}) {
      // Handlers are started and may finish after the child exits, so an expected record is waited
      // for, up to ten seconds.
      if (!expected.empty()) {
        EXPECT_TRUE(wait_for_file(dir_ / record, std::chrono::seconds(10))) << record;
        EXPECT_EQ(read_file(dir_ / record), expected) << record;
      }
    }
    // Nothing else was opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(dir_ / "calls"), c.calls);
    // A record must exist exactly when one is expected, so a case that falls back never also calls
    // the other handler.
    EXPECT_EQ(fs::exists(dir_ / "xdg-opened"), !c.xdg_opened.empty());
    EXPECT_EQ(fs::exists(dir_ / "gio-opened"), !c.gio_opened.empty());
  }
}

// The system's handler is started the one way every child is, found in PATH.
TEST_F(GtkDesktop, OpeningOutsideHandsTheUrlToXdgOpen) {
  recorder(dir_ / "bin" / "xdg-open", dir_ / "xdg-opened");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", ("/nonexistent:" + (dir_ / "bin").string() + ":" + path).c_str(), 1);
  platform::GioDesktop(std::make_shared<LinuxSpawner>()).open_outside("mailto:a@example.org?x=1 2");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(wait_for_file(dir_ / "xdg-opened", std::chrono::seconds(10)));
  // A single line proves the URL, space and "?" included, reached xdg-open as one argument.
  EXPECT_EQ(read_file(dir_ / "xdg-opened"), "mailto:a@example.org?x=1 2\n");
}

}  // namespace
}  // namespace tavrin::test
