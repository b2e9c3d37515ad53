// The folder picker on GTK: the native chooser in folder mode with the program's title and no
// parent; the folder chosen, or none when the panel is cancelled, closed or asked for on the
// main thread. Without a desktop portal the native chooser is GTK's own dialog, which the
// test answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core_shell.h"
#include "harness.h"
#include "shell/gtk/folder_picker_gtk.h"
#include "shell/gtk/gobject_ptr.h"

namespace tavrin::test {
namespace {

using platform::App;
using platform::GCharPtr;
using Answer = std::optional<std::string>;
using VoidResult = Result<void, std::string>;

constexpr char kTitle[] = "Where should the hub keep full-quality images?";

// Main thread: the file chooser dialog on screen, or null.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* t = all; t != nullptr; t = t->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
      found = GTK_WIDGET(t->data);
  g_list_free(all);
  return found;
}

TEST(GtkFolderPickerPanel, GivesTheChosenFolderOrNone) {
  TempFolder folder;
  const std::string chosen = (folder.path() / "ward images").string();
  std::filesystem::create_directories(chosen);
  Harness h;
  std::unique_ptr<platform::GtkFolderPicker> picker;
  h.builder().setup([&](App& app) -> VoidResult {
    picker = std::make_unique<platform::GtkFolderPicker>(
        app, dynamic_cast<platform::GtkApp&>(app).gtk_application());
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      // Not on the main thread: nothing shown.
      Answer on_main = std::string("unset");
      (void)app.run_on_main([&] { on_main = picker->pick_folder(kTitle); });
      EXPECT_EQ(on_main, std::nullopt);

      const struct {
        int response;
        Answer expected;
      } cases[] = {{GTK_RESPONSE_ACCEPT, chosen},
                   {GTK_RESPONSE_CANCEL, std::nullopt},
                   {GTK_RESPONSE_DELETE_EVENT, std::nullopt}};
      for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        auto answer = std::async(std::launch::async, [&] { return picker->pick_folder(kTitle); });
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(eventually_on_main(app, [&] { return (dialog = open_chooser()) != nullptr; }));
        EXPECT_TRUE(app.run_on_main([&] {
                         EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), kTitle);
                         EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
                                   GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
                         EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
                         gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                                             chosen.c_str());
                       })
                        .has_value());
        // The panel takes the folder in once it has loaded it.
        EXPECT_TRUE(eventually_on_main(app, [&] {
          const GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
          return name && chosen == name.get();
        }));
        (void)app.run_on_main([&] { gtk_dialog_response(GTK_DIALOG(dialog), c.response); });
        EXPECT_EQ(answer.get(), c.expected);
        ASSERT_TRUE(eventually_on_main(app, [&] { return open_chooser() == nullptr; }));
      }
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  picker.reset();
}

}  // namespace
}  // namespace tavrin::test
