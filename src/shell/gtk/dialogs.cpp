#include "shell/gtk/dialogs.h"

#include <cstdio>
#include <future>
#include <string>
#include <utility>
#include <vector>
#include "shell/gtk/mnemonics.h"

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/once_answer.h"
#include "shell/gtk/web_window.h"

namespace tavrin::shell {
namespace {

constexpr std::size_t kMaxButtons = 3;
constexpr const char* kOk = "_OK";

GtkWindow* window_of(App& app, const std::string& label) {
  if (label.empty()) return nullptr;
  const auto window = std::dynamic_pointer_cast<WebWindow>(app.window(label));
  return window ? window->gtk_window() : nullptr;
}

}  // namespace

// The waiting task's answer, with the number of buttons that count as one.
class GtkDialogs::Answer : public OnceAnswer<std::size_t> {
 public:
  explicit Answer(std::size_t buttons) : buttons_(buttons) {}
  std::size_t buttons() const { return buttons_; }

 private:
  const std::size_t buttons_;
};

GtkDialogs::GtkDialogs(App& app, GtkApplication* application) : app_(app) {
  g_weak_ref_init(&application_, application);
  g_signal_connect(application, "shutdown", G_CALLBACK(&on_shutdown), this);
}

GtkDialogs::~GtkDialogs() {
  if (const auto application = adopt(static_cast<GtkApplication*>(g_weak_ref_get(&application_))))
    g_signal_handlers_disconnect_by_data(application.get(), this);
  g_weak_ref_clear(&application_);
  for (const auto& [widget, answer] : open_) g_signal_handlers_disconnect_by_data(widget, this);
}

std::optional<std::size_t> GtkDialogs::show(const MessageDialog& dialog) {
  if (app_.is_main_thread()) {
    std::fputs("a message dialog was asked for on the main thread; it is not shown\n", stderr);
    return std::nullopt;
  }
  if (dialog.buttons.size() > kMaxButtons) {
    std::fprintf(stderr, "a message dialog has %zu buttons, more than %zu; it is not shown\n",
                 dialog.buttons.size(), kMaxButtons);
    return std::nullopt;
  }
  auto answer = std::make_shared<Answer>(dialog.buttons.empty() ? 1 : dialog.buttons.size());
  auto answered = answer->future();
  // Only the posted call holds the answer from here, so that a dropped call releases us.
  if (!app_.post_to_main([this, dialog, answer = std::move(answer)]() mutable {
        open(dialog, std::move(answer));
      }))
    return std::nullopt;
  return answered.get();
}

void GtkDialogs::open(const MessageDialog& params, std::shared_ptr<Answer> answer) {
  GtkWindow* parent = window_of(app_, params.parent_label);
  const auto flags =
      parent != nullptr
          ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
          : static_cast<GtkDialogFlags>(0);
  const GtkMessageType type = params.level == MessageDialog::Level::Error     ? GTK_MESSAGE_ERROR
                              : params.level == MessageDialog::Level::Warning ? GTK_MESSAGE_WARNING
                                                                              : GTK_MESSAGE_INFO;
  // The texts are shown as they are, never read as markup.
  const bool headline = !params.title.empty();
  GtkWidget* widget =
      gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s",
                             headline ? params.title.c_str() : params.message.c_str());
  if (headline && !params.message.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             params.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), params.title.c_str());
  if (parent == nullptr) gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);

  // The first button is the default one and stands rightmost, as GTK places the affirmative.
  std::vector<std::string> labels;
  for (const auto& b : params.buttons) labels.push_back(literal_label(b));
  if (labels.empty()) labels.emplace_back(kOk);
  for (std::size_t i = labels.size(); i-- > 0;)
    gtk_dialog_add_button(GTK_DIALOG(widget), labels[i].c_str(), static_cast<gint>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);

  open_.emplace(widget, std::move(answer));
  g_signal_connect(widget, "response", G_CALLBACK(&on_response), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(&on_destroy), this);
  gtk_window_present(GTK_WINDOW(widget));
}

void GtkDialogs::on_response(GtkDialog* dialog, gint response, gpointer self) {
  auto& dialogs = *static_cast<GtkDialogs*>(self);
  const auto it = dialogs.open_.find(GTK_WIDGET(dialog));
  if (it != dialogs.open_.end()) {
    Answer& answer = *it->second;
    // Escape, the close button and the window manager give a negative response: none.
    if (response >= 0 && static_cast<std::size_t>(response) < answer.buttons())
      answer.set(static_cast<std::size_t>(response));
    else
      answer.set(std::nullopt);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void GtkDialogs::on_destroy(GtkWidget* dialog, gpointer self) {
  static_cast<GtkDialogs*>(self)->open_.erase(dialog);
}

void GtkDialogs::on_shutdown(GApplication*, gpointer self) {
  auto& dialogs = *static_cast<GtkDialogs*>(self);
  std::vector<GtkWidget*> open;
  for (const auto& [widget, answer] : dialogs.open_) open.push_back(widget);
  for (GtkWidget* w : open) gtk_widget_destroy(w);
}

}  // namespace tavrin::shell
