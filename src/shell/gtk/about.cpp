/*
 * Builds and shows the GTK About dialog behind AboutWindow. fill copies the About texts and, when
 * the icon's pixels match its size, a logo. Any response destroys the dialog, and its destroy
 * signal clears dialog_, so the next show builds a fresh one. The destructor disconnects that
 * destroy handler so an open dialog never writes into a freed AboutWindow.
 */
#include "shell/gtk/about.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/gobject_ptr.h"

namespace tavrin::platform {
namespace {

// The RGBA bytes are used as they are: 8 bits per channel with alpha, so a row is width*4 bytes,
// e.g. a 64-pixel-wide icon has a stride of 256. The pixbuf holds its own reference to the bytes.
GObjectPtr<GdkPixbuf> pixbuf_of(const Icon& icon) {
  const GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

// Only the fields the About information names; an empty one stays unset.
void fill(GtkAboutDialog* dialog, const About& about) {
  const auto set = [&](void (*setter)(GtkAboutDialog*, const gchar*), const std::string& text) {
    if (!text.empty()) setter(dialog, text.c_str());
  };
  set(&gtk_about_dialog_set_program_name, about.name);
  set(&gtk_about_dialog_set_version, about.version);
  set(&gtk_about_dialog_set_copyright, about.copyright);
  set(&gtk_about_dialog_set_website, about.website);
  set(&gtk_about_dialog_set_website_label, about.website_label);
  // Only a buffer of exactly width*height*4 bytes is read, e.g. 48x48 needs 9216; the product is
  // taken in size_t.
  if (about.icon && about.icon->width > 0 && about.icon->height > 0 &&
      about.icon->rgba.size() == std::size_t{about.icon->width} * about.icon->height * 4) {
    const auto logo = pixbuf_of(*about.icon);
    gtk_about_dialog_set_logo(dialog, logo.get());
    gtk_window_set_icon(GTK_WINDOW(dialog), logo.get());
  }
}

void close_on_response(GtkDialog* dialog, gint, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

// An open window outlives this object harmlessly: it closes itself when answered.
AboutWindow::~AboutWindow() {
  if (dialog_ != nullptr) g_signal_handlers_disconnect_by_data(dialog_, this);
}

void AboutWindow::show(const About& about, GtkWindow* parent) {
  if (dialog_ == nullptr) {
    dialog_ = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    fill(dialog_, about);
    // Every response, the close button's included, destroys the dialog.
    g_signal_connect(dialog_, "response", G_CALLBACK(&close_on_response), nullptr);
    g_signal_connect(dialog_, "destroy", G_CALLBACK(&on_destroy), this);
  }
  // Runs on every call, so a raised dialog follows the latest parent.
  gtk_window_set_transient_for(GTK_WINDOW(dialog_), parent);
  gtk_window_present(GTK_WINDOW(dialog_));
}

void AboutWindow::on_destroy(GtkWidget*, gpointer self) {
  static_cast<AboutWindow*>(self)->dialog_ = nullptr;
}

}  // namespace tavrin::platform
