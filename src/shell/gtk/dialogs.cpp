/*
 * Turns a MessageDialog into a GtkMessageDialog. show, called on a task, checks the button count,
 * has panels_ run open on the main thread, then blocks on the Answer. open builds the dialog,
 * registers it in panels_ and connects response and destroy. on_response sets the answer from the
 * pressed button, and on_destroy forgets the entry, so a dialog closed without an answer ends as
 * none. At shutdown, panels_ destroys any dialog still open.
 */
#include "shell/gtk/dialogs.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/mnemonics.h"
#include "shell/gtk/once_answer.h"
#include "shell/gtk/web_window.h"

namespace tavrin::platform {
namespace {

constexpr std::size_t kMaxButtons = 3;
constexpr const char* kOk = "_OK";

GtkWindow* window_of(App& app, const std::string& label) {
  if (label.empty()) return nullptr;
  // Only a WebWindow has a GTK window to attach to; an unknown label or another kind of window
  // gives a dialog that stands alone.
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

GtkDialogs::GtkDialogs(App& app, GtkApplication* application)
    : panels_(app, application, &gtk_widget_destroy) {}

GtkDialogs::~GtkDialogs() = default;

std::optional<std::size_t> GtkDialogs::show(const MessageDialog& dialog) {
  if (dialog.buttons.size() > kMaxButtons) {
    std::fprintf(stderr, "a message dialog has %zu buttons, more than %zu; it is not shown\n",
                 dialog.buttons.size(), kMaxButtons);
    return std::nullopt;
  }
  return panels_.ask(
      "a message dialog",
      std::make_shared<Answer>(dialog.buttons.empty() ? 1 : dialog.buttons.size()),
      [this, dialog](std::shared_ptr<Answer> answer) { open(dialog, std::move(answer)); });
}

void GtkDialogs::open(const MessageDialog& params, std::shared_ptr<Answer> answer) {
  GtkWindow* parent = window_of(panels_.app(), params.parent_label);
  const auto flags =
      parent != nullptr
          ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
          : static_cast<GtkDialogFlags>(0);
  const GtkMessageType type = params.level == MessageDialog::Level::Error     ? GTK_MESSAGE_ERROR
                              : params.level == MessageDialog::Level::Warning ? GTK_MESSAGE_WARNING
                                                                              : GTK_MESSAGE_INFO;
  // The texts are shown as they are, never read as markup.
  const bool headline = !params.title.empty();
  // With a title, the title is the primary text and the message the secondary one; without a
  // title, the message is the primary text. The "%s" format keeps a % in either text from being
  // read as a format.
  GtkWidget* widget =
      gtk_message_dialog_new(parent, flags, type, GTK_BUTTONS_NONE, "%s",
                             headline ? params.title.c_str() : params.message.c_str());
  if (headline && !params.message.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             params.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), params.title.c_str());
  if (parent == nullptr) gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);

  // The first button stands rightmost, as GTK places the affirmative. The default one has the
  // focus from the start, so that Enter presses it whatever GTK would focus first.
  std::vector<std::string> labels;
  for (const auto& b : params.buttons) labels.push_back(literal_label(b));
  if (labels.empty()) labels.emplace_back(kOk);
  // Buttons are added last to first, each with its own index as the response id: {Save, Discard,
  // Cancel} are added as Cancel(2), Discard(1), Save(0), so Save stands rightmost and pressing it
  // answers 0.
  for (std::size_t i = labels.size(); i-- > 0;)
    gtk_dialog_add_button(GTK_DIALOG(widget), labels[i].c_str(), static_cast<gint>(i));
  // A default button out of range falls back to button 0.
  const auto chosen =
      static_cast<gint>(params.default_button < labels.size() ? params.default_button : 0);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), chosen);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), chosen));

  // The entry exists before the signals are connected, so on_response always finds it.
  panels_.add(widget, std::move(answer));
  g_signal_connect(widget, "response", G_CALLBACK(&on_response), &panels_);
  g_signal_connect(widget, "destroy", G_CALLBACK(&on_destroy), &panels_);
  gtk_window_present(GTK_WINDOW(widget));
}

void GtkDialogs::on_response(GtkDialog* dialog, gint response, gpointer panels) {
  if (const auto* entry = static_cast<Panels*>(panels)->find(GTK_WIDGET(dialog))) {
    Answer& answer = **entry;
    // Escape, the close button and the window manager give a negative response: none.
    if (response >= 0 && static_cast<std::size_t>(response) < answer.buttons())
      answer.set(static_cast<std::size_t>(response));
    else
      answer.set(std::nullopt);
  }
  // Destroying emits destroy, and on_destroy then forgets the entry whose answer was already set
  // above.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void GtkDialogs::on_destroy(GtkWidget* dialog, gpointer panels) {
  static_cast<Panels*>(panels)->forget(dialog);
}

}  // namespace tavrin::platform
