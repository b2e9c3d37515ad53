#include "shell/gtk/window_menu_bar.h"

#include "shell/gtk/gobject_ptr.h"

namespace tavrin::platform {
namespace {

// On a submenu until it is first shown: the part of the model it is built from.
constexpr char kPendingModel[] = "tavrin-pending-model";

bool desktop_shows_menu_bar() {
  gboolean shown = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-shell-shows-menubar", &shown, nullptr);
  return shown != FALSE;
}

// Before the menu is placed on the screen, so that it is measured with its items.
void on_submenu_show(GtkWidget* menu, gpointer) {
  auto* model = static_cast<GMenuModel*>(g_object_steal_data(G_OBJECT(menu), kPendingModel));
  if (model == nullptr) return;
  const auto held = adopt(model);
  g_signal_handlers_disconnect_by_func(menu, reinterpret_cast<gpointer>(&on_submenu_show), nullptr);
  gtk_menu_shell_bind_model(GTK_MENU_SHELL(menu), model, nullptr, TRUE);
}

// Shown when it has titles and the desktop does not show the menu itself.
void show_if_wanted(GtkWidget* bar) {
  GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
  g_list_free(titles);
  gtk_widget_set_visible(bar, titles != nullptr && !desktop_shows_menu_bar());
}

void fill(GtkMenuShell* bar, GMenuModel* model) {
  GList* old = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* c = old; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(old);
  if (model == nullptr) return;
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    gchar* label = nullptr;
    if (!g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) continue;
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    g_free(label);
    if (GMenuModel* submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
      GtkWidget* menu = gtk_menu_new();
      g_object_set_data_full(G_OBJECT(menu), kPendingModel, submenu, g_object_unref);
      g_signal_connect(menu, "show", G_CALLBACK(&on_submenu_show), nullptr);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(bar, item);
  }
}

void update(GtkWidget* bar, GtkApplication* application) {
  GMenuModel* model = gtk_application_get_menubar(application);
  fill(GTK_MENU_SHELL(bar), model);
  show_if_wanted(bar);
}

void on_model_replaced(GObject* application, GParamSpec*, gpointer bar) {
  update(GTK_WIDGET(bar), GTK_APPLICATION(application));
}

void on_shown_by_desktop(GObject*, GParamSpec*, gpointer bar) { show_if_wanted(GTK_WIDGET(bar)); }

}  // namespace

GtkWidget* window_menu_bar(GtkApplication* application) {
  GtkWidget* bar = gtk_menu_bar_new();
  update(bar, application);
  // Both end with the bar.
  g_signal_connect_object(application, "notify::menubar", G_CALLBACK(&on_model_replaced), bar,
                          GConnectFlags{});
  g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-shell-shows-menubar",
                          G_CALLBACK(&on_shown_by_desktop), bar, GConnectFlags{});
  return bar;
}

}  // namespace tavrin::platform
