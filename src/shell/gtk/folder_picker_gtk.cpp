/*
 * Shows a non-modal native folder chooser for a caller that waits off the main thread, and hands
 * back the chosen path. pick_folder goes through panels_, which has open called on the main
 * thread. open registers the chooser and its answer in panels_ before showing it, and on_response
 * looks the panel up, sets the answer once and drops the entry.
 */
#include "shell/gtk/folder_picker_gtk.h"

#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/once_answer.h"

namespace tavrin::platform {

class GtkFolderPicker::Answer : public OnceAnswer<std::string> {};

GtkFolderPicker::GtkFolderPicker(App& app, GtkApplication* application)
    : panels_(app, application, &gtk_native_dialog_destroy) {}

GtkFolderPicker::~GtkFolderPicker() = default;

std::optional<std::string> GtkFolderPicker::pick_folder(const std::string& title) {
  return panels_.ask(
      "a folder picker", std::make_shared<Answer>(),
      [this, title](std::shared_ptr<Answer> answer) { open(title, std::move(answer)); });
}

void GtkFolderPicker::open(const std::string& title, std::shared_ptr<Answer> answer) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  auto* panel = GTK_NATIVE_DIALOG(chooser);
  gtk_native_dialog_set_modal(panel, FALSE);
  panels_.add(panel, Open{adopt(chooser), std::move(answer)});
  g_signal_connect(panel, "response", G_CALLBACK(&on_response), &panels_);
  gtk_native_dialog_show(panel);
}

void GtkFolderPicker::on_response(GtkNativeDialog* panel, gint response, gpointer panels) {
  auto& open = *static_cast<Panels*>(panels);
  const Open* entry = open.find(panel);
  if (entry == nullptr) return;
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A cancelled or closed panel, or a pick with no local filename, answers none.
    if (const GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(panel))})
      chosen = std::string(name.get());
  }
  entry->answer->set(std::move(chosen));
  open.forget(panel);
}

}  // namespace tavrin::platform
