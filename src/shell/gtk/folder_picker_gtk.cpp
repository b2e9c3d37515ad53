#include "shell/gtk/folder_picker_gtk.h"

#include <cstdio>
#include <future>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/once_answer.h"

namespace tavrin::shell {

class GtkFolderPicker::Answer : public OnceAnswer<std::string> {};

GtkFolderPicker::GtkFolderPicker(App& app, GtkApplication* application) : app_(app) {
  g_weak_ref_init(&application_, application);
  g_signal_connect(application, "shutdown", G_CALLBACK(&on_shutdown), this);
}

GtkFolderPicker::~GtkFolderPicker() {
  if (const auto application = adopt(static_cast<GtkApplication*>(g_weak_ref_get(&application_))))
    g_signal_handlers_disconnect_by_data(application.get(), this);
  g_weak_ref_clear(&application_);
  for (const auto& [panel, entry] : open_) g_signal_handlers_disconnect_by_data(panel, this);
}

void GtkFolderPicker::forget(GtkNativeDialog* panel) {
  const auto it = open_.find(panel);
  if (it == open_.end()) return;
  g_signal_handlers_disconnect_by_data(panel, this);
  open_.erase(it);
}

std::optional<std::string> GtkFolderPicker::pick_folder(const std::string& title) {
  if (app_.is_main_thread()) {
    std::fputs("a folder picker was asked for on the main thread; it is not shown\n", stderr);
    return std::nullopt;
  }
  auto answer = std::make_shared<Answer>();
  auto answered = answer->future();
  if (!app_.post_to_main(
          [this, title, answer = std::move(answer)]() mutable { open(title, std::move(answer)); }))
    return std::nullopt;
  return answered.get();
}

void GtkFolderPicker::open(const std::string& title, std::shared_ptr<Answer> answer) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  auto* panel = GTK_NATIVE_DIALOG(chooser);
  gtk_native_dialog_set_modal(panel, FALSE);
  open_.emplace(panel, Open{adopt(chooser), std::move(answer)});
  g_signal_connect(panel, "response", G_CALLBACK(&on_response), this);
  gtk_native_dialog_show(panel);
}

void GtkFolderPicker::on_response(GtkNativeDialog* panel, gint response, gpointer self) {
  auto& picker = *static_cast<GtkFolderPicker*>(self);
  const auto it = picker.open_.find(panel);
  if (it == picker.open_.end()) return;
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (const GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(panel))})
      chosen = std::string(name.get());
  }
  it->second.answer->set(std::move(chosen));
  picker.forget(panel);
}

void GtkFolderPicker::on_shutdown(GApplication*, gpointer self) {
  auto& picker = *static_cast<GtkFolderPicker*>(self);
  std::vector<GtkNativeDialog*> open;
  for (const auto& [panel, entry] : picker.open_) open.push_back(panel);
  for (GtkNativeDialog* panel : open) {
    gtk_native_dialog_destroy(panel);
    picker.forget(panel);  // the dropped answer says none
  }
}

}  // namespace tavrin::shell
