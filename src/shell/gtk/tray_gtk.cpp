#include "shell/gtk/tray_gtk.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.h"

#ifdef TAVRIN_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace tavrin::platform {
namespace {

using VoidResult = Result<void, std::string>;

// The handler and the id an item calls it with; owned by the item's signal connection.
struct Activation {
  App* app;
  MenuEventFn on_menu_event;
  std::string id;
};

// Runs when the menu item is activated; an empty handler makes the click do nothing.
void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* a = static_cast<const Activation*>(data);
  if (a->on_menu_event) a->on_menu_event(*a->app, a->id);
}

// Destroy notify of the activate connection: GLib calls it once when the connection goes, by
// disconnect or with the widget, and it deletes the Activation that make released to it.
void free_activation(gpointer data, GClosure*) {
  std::unique_ptr<Activation>(static_cast<Activation*>(data)).reset();
}

// Takes straight RGBA pixels, four bytes each, with unpadded rows; a byte count that does not
// match gives null. A 16 by 16 icon needs 16*16*4 = 1024 bytes and gets a row stride of 64.
GObjectPtr<GdkPixbuf> pixbuf_of(const Icon& icon) {
  const std::size_t size = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on `icon` afterwards; the pixbuf
  // holds its own reference to the bytes.
  GBytesPtr bytes(g_bytes_new(icon.rgba.data(), size));
  return adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

#ifdef TAVRIN_HAVE_APPINDICATOR
// An indicator whose stand-in icon in the old system tray (made when no StatusNotifier host is
// there) shows the tooltip too, which a host shows as the indicator's title. The stand-in is
// made here, not by the library: the library names it once it is in the tray, and renaming a
// tray icon rebuilds its window, which GTK then thaws once too often (a Gdk critical).
struct TavrinIndicator {
  AppIndicator parent;
};
struct TavrinIndicatorClass {
  AppIndicatorClass parent_class;
};

// Registers TavrinIndicator as a subclass of AppIndicator; class_init swaps in its own fallback
// and unfallback.
G_DEFINE_TYPE(TavrinIndicator, tavrin_indicator, APP_INDICATOR_TYPE)

constexpr const char* kFallbackIcon = "tavrin-fallback-icon";

GtkStatusIcon* fallback_icon(AppIndicator* indicator) {
  return static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator), kFallbackIcon));
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The indicator's image and status on its stand-in: the image from the indicator's own folder
// where it is there, else by name from the icon theme.
void show_indicator_state(AppIndicator* indicator, GtkStatusIcon* icon) {
  const AppIndicatorStatus status = app_indicator_get_status(indicator);
  // Attention status shows the attention icon, any other status the normal one. With the folder
  // "<folder>" and the name "tavrin-tray-3", the file tried first is "<folder>/tavrin-tray-3.png",
  // as apply_icon writes it.
  const gchar* name = status == APP_INDICATOR_STATUS_ATTENTION
                          ? app_indicator_get_attention_icon(indicator)
                          : app_indicator_get_icon(indicator);
  // An empty or missing name keeps the current image; only the visibility below changes.
  if (name != nullptr && *name != '\0') {
    const gchar* folder = app_indicator_get_icon_theme_path(indicator);
    const std::string file =
        folder != nullptr ? std::string(folder) + "/" + name + ".png" : std::string();
    if (!file.empty() && g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) {
      gtk_status_icon_set_from_file(icon, file.c_str());
    } else {
      gtk_status_icon_set_from_icon_name(icon, name);
    }
  }
  gtk_status_icon_set_visible(icon, status != APP_INDICATOR_STATUS_PASSIVE);
}

// Both handlers ignore what the signal carries and reread the whole state from the indicator.
void on_indicator_changed(AppIndicator* indicator, gpointer icon) {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}
void on_indicator_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}

void on_fallback_activate(GtkStatusIcon*, gpointer indicator) {
  GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
  if (menu != nullptr) gtk_menu_popup_at_pointer(menu, nullptr);
}
void on_fallback_popup(GtkStatusIcon* icon, guint, guint, gpointer indicator) {
  on_fallback_activate(icon, indicator);
}

GtkStatusIcon* tavrin_indicator_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  const gchar* title = app_indicator_get_title(indicator);
  gtk_status_icon_set_title(icon, title != nullptr ? title : app_indicator_get_id(indicator));
  gtk_status_icon_set_tooltip_text(icon, title != nullptr ? title : "");
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_indicator_status),
                   icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_indicator_changed),
                   icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON,
                   G_CALLBACK(on_indicator_changed), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON_THEME_PATH,
                   G_CALLBACK(on_indicator_status), icon);
  g_signal_connect(icon, "activate", G_CALLBACK(on_fallback_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_fallback_popup), indicator);
  show_indicator_state(indicator, icon);
  g_object_set_data(G_OBJECT(indicator), kFallbackIcon, icon);
  return icon;
}

// Undoes fallback: forgets the data, drops the signals in both directions, hides the icon and
// releases the reference that gtk_status_icon_new gave.
void tavrin_indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_object_set_data(G_OBJECT(indicator), kFallbackIcon, nullptr);
  g_signal_handlers_disconnect_by_data(indicator, icon);
  g_signal_handlers_disconnect_by_data(icon, indicator);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void tavrin_indicator_class_init(TavrinIndicatorClass* klass) {
  klass->parent_class.fallback = tavrin_indicator_fallback;
  klass->parent_class.unfallback = tavrin_indicator_unfallback;
}

void tavrin_indicator_init(TavrinIndicator*) {}

// Starts with an empty icon name; apply_icon later sets the real image by name and theme path.
AppIndicator* new_indicator(const std::string& id) {
  return APP_INDICATOR(g_object_new(tavrin_indicator_get_type(), "id", id.c_str(), "category",
                                    "ApplicationStatus", "icon-name", "", nullptr));
}

// A private folder for the icon images a tray host reads by name.
std::string make_icon_folder() {
  // mkdtemp replaces the trailing XXXXXX in place and makes a folder only this user can enter. The
  // runtime folder is tried first, then the temporary folder; an empty result means neither
  // worked.
  std::string folder = std::string(g_get_user_runtime_dir()) + "/tavrin-tray-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    folder = std::string(g_get_tmp_dir()) + "/tavrin-tray-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return {};
  }
  return folder;
}
#endif

// Used through swapped connections, so the menu arrives as the first argument.
void popup_menu(GtkWidget* menu) { gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr); }

}  // namespace

// The platform's objects of one icon; main thread only.
struct TrayWidgets {
  // Destroyed explicitly in the destructor, which also frees each item's Activation through its
  // destroy notify.
  GObjectPtr<GtkWidget> menu;
  std::map<std::string, GtkWidget*, std::less<>> items;  // owned by the menu
#ifdef TAVRIN_HAVE_APPINDICATOR
  GObjectPtr<AppIndicator> indicator;
#endif
  GObjectPtr<GObject> status_icon;  // a GtkStatusIcon
  // Empty until apply_icon first needs it; icon_file names the newest PNG written there, the only
  // one kept.
  std::string icon_folder;
  std::string icon_file;
  // Counts the images written, so that each gets a new file name; the first is tavrin-tray-1.
  unsigned icon_serial = 0;

  TrayWidgets() = default;
  TrayWidgets(const TrayWidgets&) = delete;
  TrayWidgets& operator=(const TrayWidgets&) = delete;
  // Each icon is hidden or set passive before its reference goes, the menu is destroyed after the
  // icons that show it, and the image file is removed before its folder, since rmdir removes only
  // an empty folder.
  ~TrayWidgets() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon.get()), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    status_icon.reset();
#ifdef TAVRIN_HAVE_APPINDICATOR
    if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator.reset();
#endif
    if (menu) gtk_widget_destroy(menu.get());
    menu.reset();
    if (!icon_file.empty()) ::unlink(icon_file.c_str());
    if (!icon_folder.empty()) ::rmdir(icon_folder.c_str());
  }
};

// A handle to one menu item; it fails once its tray is gone, and it never keeps the tray alive.
class GtkTrayItem final : public TrayMenuItem {
 public:
  GtkTrayItem(std::weak_ptr<GtkTray> tray, std::string id)
      : tray_(std::move(tray)), id_(std::move(id)) {}
  VoidResult set_text(std::string_view text) override;

 private:
  std::weak_ptr<GtkTray> tray_;
  const std::string id_;
};

class GtkTray final : public Tray, public std::enable_shared_from_this<GtkTray> {
 public:
  GtkTray(App& app, std::string id, std::thread::id main_thread)
      : app_(app), id_(std::move(id)), main_thread_(main_thread) {}
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;
  ~GtkTray() override {
    if (!widgets_) return;
    // On the main thread the widgets go at once; elsewhere their ownership passes to an idle
    // callback.
    if (std::this_thread::get_id() == main_thread_) {
      widgets_.reset();
      return;
    }
    // GTK objects end on the main thread; when its loop never runs again they stay.
    g_idle_add(
        [](gpointer w) -> gboolean {
          std::unique_ptr<TrayWidgets>(static_cast<TrayWidgets*>(w)).reset();
          return G_SOURCE_REMOVE;
        },
        widgets_.release());
  }

  const std::string& id() const override { return id_; }

  // Reads only items_, which make fills and nothing changes afterwards, so it needs neither a lock
  // nor the main thread; separators and unknown ids give null.
  std::shared_ptr<TrayMenuItem> item(std::string_view id) override {
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  VoidResult set_tooltip(std::string_view text) override {
    return on_main([&](TrayWidgets& w) -> VoidResult {
      const std::string t(text);
#ifdef TAVRIN_HAVE_APPINDICATOR
      if (w.indicator) {
        app_indicator_set_title(w.indicator.get(), t.c_str());
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GtkStatusIcon* fallback = fallback_icon(w.indicator.get()))
          gtk_status_icon_set_tooltip_text(fallback, t.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
      }
#endif
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (w.status_icon)
        gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(w.status_icon.get()), t.c_str());
      G_GNUC_END_IGNORE_DEPRECATIONS
      return Ok{};
    });
  }

  VoidResult set_icon(const Icon& icon) override {
    return on_main([&](TrayWidgets& w) { return apply_icon(w, icon); });
  }

  // Backs GtkTrayItem::set_text; an id with no item, such as a separator's, gives an error.
  VoidResult set_item_text(const std::string& id, std::string_view text) {
    return on_main([&](TrayWidgets& w) -> VoidResult {
      const auto it = w.items.find(id);
      if (it == w.items.end()) return unexpected("no tray menu item " + id);
      gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(text).c_str());
      return Ok{};
    });
  }

  // Main thread: makes the menu and the icon.
  VoidResult make(const TraySpec& params, GtkTrayFactory::Backend backend,
                  const MenuEventFn& on_menu_event) {
    // Built in a local object and moved into widgets_ only on success; an early error destroys it
    // here, with any menu items already appended.
    auto w = std::make_unique<TrayWidgets>();
    w->menu = retain(gtk_menu_new());
    if (!w->menu) return unexpected("the tray menu could not be made");
    for (const TrayItemSpec& s : params.menu) {
      GtkWidget* widget = s.separator ? gtk_separator_menu_item_new()
                                      : gtk_menu_item_new_with_label(s.text.c_str());
      if (widget == nullptr) return unexpected("the tray menu item could not be made");
      gtk_menu_shell_append(GTK_MENU_SHELL(w->menu.get()), widget);
      if (s.separator) continue;
      gtk_widget_set_sensitive(widget, s.enabled);
      // A disabled item gets no activate handler, but its label can still change.
      if (s.enabled) {
        auto activation = std::make_unique<Activation>(Activation{&app_, on_menu_event, s.id});
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                              activation.release(), free_activation, GConnectFlags{});
      }
      // With a repeated id, emplace keeps the first entry in both maps, so the later widget shows
      // but cannot be reached by id.
      w->items.emplace(s.id, widget);
      items_.emplace(s.id, std::make_shared<GtkTrayItem>(weak_from_this(), s.id));
    }
    gtk_widget_show_all(w->menu.get());

#ifdef TAVRIN_HAVE_APPINDICATOR
    // The indicator takes the menu and uses the tooltip as its title. An image error is ignored so
    // that the icon still appears, and turning it active is what shows it.
    if (backend == GtkTrayFactory::Backend::AppIndicator) {
      w->indicator = adopt(new_indicator(params.id));
      if (!w->indicator) return unexpected("the tray icon could not be made");
      app_indicator_set_menu(w->indicator.get(), GTK_MENU(w->menu.get()));
      app_indicator_set_title(w->indicator.get(), params.tooltip.c_str());
      if (params.icon) (void)apply_icon(*w, *params.icon);
      app_indicator_set_status(w->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
      widgets_ = std::move(w);
      return Ok{};
    }
#else
    (void)backend;
#endif
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new();
    w->status_icon = adopt(G_OBJECT(icon));
    if (!icon) return unexpected("the tray icon could not be made");
    gtk_status_icon_set_title(icon, params.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, params.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (params.icon) (void)apply_icon(*w, *params.icon);
    // The menu goes with the icon, so it outlives every signal that names it.
    if (params.menu_on_left_click) {
      // A left click opens the menu only when the spec asks for it; popup-menu, the right click,
      // always opens it.
      g_signal_connect_swapped(icon, "activate", G_CALLBACK(popup_menu), w->menu.get());
    }
    g_signal_connect_swapped(icon, "popup-menu", G_CALLBACK(popup_menu), w->menu.get());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    widgets_ = std::move(w);
    return Ok{};
  }

  // Main thread: out of the tray for good.
  void take_down() { widgets_.reset(); }
  TrayWidgets* widgets() { return widgets_.get(); }

 private:
  // Runs `fn` with the widgets on the main thread, directly when already on it. The default error
  // stands when the widgets are gone by the time it runs, and a failed hop returns run_on_main's
  // own error.
  template <class F>
  VoidResult on_main(F&& fn) {
    VoidResult result = unexpected("the tray icon was removed");
    const auto run = [&] {
      if (widgets_) result = fn(*widgets_);
    };
    if (std::this_thread::get_id() == main_thread_) {
      run();
      return result;
    }
    if (auto ran = app_.run_on_main(run); !ran) return unexpected(std::move(ran).error());
    return result;
  }

  // A status icon takes the pixbuf itself; an indicator takes only names, so the image is written
  // as a PNG that the host loads from the theme path.
  VoidResult apply_icon(TrayWidgets& w, const Icon& icon) {
    const auto pixbuf = pixbuf_of(icon);
    if (!pixbuf) return unexpected("the icon image is not usable");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (w.status_icon) {
      gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(w.status_icon.get()), pixbuf.get());
      return Ok{};
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
#ifdef TAVRIN_HAVE_APPINDICATOR
    // A tray host reads the image from a file by name: a new name for every image, so that it
    // never shows a stale one.
    if (w.icon_folder.empty()) w.icon_folder = make_icon_folder();
    if (w.icon_folder.empty()) return unexpected("no folder for the icon image");
    const std::string name = "tavrin-tray-" + std::to_string(++w.icon_serial);
    const std::string file = w.icon_folder + "/" + name + ".png";
    GError* raw = nullptr;
    // The new file is written before the old one is unlinked; a failed save keeps the old image
    // and file in place.
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr)) {
      const GErrorPtr error(raw);
      return unexpected(std::string(error ? error->message : "the icon image was not saved"));
    }
    if (!w.icon_file.empty()) ::unlink(w.icon_file.c_str());
    w.icon_file = file;
    app_indicator_set_icon_theme_path(w.indicator.get(), w.icon_folder.c_str());
    // No description of its own: a host shows it beneath the title, which is the whole tooltip.
    app_indicator_set_icon_full(w.indicator.get(), name.c_str(), "");
    return Ok{};
#else
    return unexpected("no tray icon");
#endif
  }

  App& app_;
  const std::string id_;
  const std::thread::id main_thread_;
  std::unique_ptr<TrayWidgets> widgets_;  // main thread only; none once removed
  // Made with the menu, never changed after.
  std::map<std::string, std::shared_ptr<GtkTrayItem>, std::less<>> items_;
};

VoidResult GtkTrayItem::set_text(std::string_view text) {
  const auto tray = tray_.lock();
  if (!tray) return unexpected("the tray icon was removed");
  return tray->set_item_text(id_, text);
}

// Decided when the code is built: the indicator whenever its library is compiled in.
GtkTrayFactory::Backend GtkTrayFactory::default_backend() {
#ifdef TAVRIN_HAVE_APPINDICATOR
  return Backend::AppIndicator;
#else
  return Backend::StatusIcon;
#endif
}

// Takes the constructing thread as the main thread; every tray it builds checks against it.
GtkTrayFactory::GtkTrayFactory(App& app, MenuEventFn on_menu_event, Backend backend)
    : app_(app),
      on_menu_event_(std::move(on_menu_event)),
      backend_(backend),
      main_thread_(std::this_thread::get_id()) {}

GtkTrayFactory::~GtkTrayFactory() = default;

// `result` is set by make wherever make runs and keeps its default error only if make never sets
// it.
Result<std::shared_ptr<Tray>, std::string> GtkTrayFactory::build(TraySpec params) {
  Result<std::shared_ptr<Tray>, std::string> result = unexpected("the tray icon was not built");
  const auto make = [&] {
    // Builds run one after the other on the main thread: the id check cannot be overtaken.
    if (find(params.id)) {
      result = unexpected("a tray icon with the id " + params.id + " exists");
      return;
    }
    auto tray = std::make_shared<GtkTray>(app_, params.id, main_thread_);
    if (auto made = tray->make(params, backend_, on_menu_event_); !made) {
      result = unexpected(std::move(made).error());
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      // Registered only after make succeeds, so a failed build leaves the id free.
      trays_.emplace(params.id, tray);
    }
    result = std::shared_ptr<Tray>(std::move(tray));
  };
  if (std::this_thread::get_id() == main_thread_) {
    make();
  } else if (auto ran = app_.run_on_main(make); !ran) {
    return unexpected(std::move(ran).error());
  }
  return result;
}

// Locks the mutex, so any thread may call it; a tray it returns stays alive while the caller holds
// it, even after remove.
std::shared_ptr<Tray> GtkTrayFactory::find(std::string_view id) {
  const std::lock_guard lock(mutex_);
  const auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

// The entry leaves the map under the lock, while take_down runs outside it on the main thread; an
// unknown id does nothing.
void GtkTrayFactory::remove(std::string_view id) {
  std::shared_ptr<GtkTray> tray;
  {
    const std::lock_guard lock(mutex_);
    const auto it = trays_.find(id);
    if (it == trays_.end()) return;
    tray = std::move(it->second);
    trays_.erase(it);
  }
  // If the hop fails, the widgets stay until the last owner drops the tray and its destructor
  // frees them on the main thread.
  const auto take_down = [&] { tray->take_down(); };
  if (std::this_thread::get_id() == main_thread_) {
    take_down();
  } else {
    (void)app_.run_on_main(take_down);
  }
}

namespace {

// Null for a Tray that is not a GtkTray; each function below turns that into an empty or false
// answer.
GtkTray* gtk_tray(Tray& tray) { return dynamic_cast<GtkTray*>(&tray); }

}  // namespace

// The functions from here on read the widgets directly and give empty answers once take_down has
// run.
GtkMenu* tray_menu(Tray& tray) {
  GtkTray* t = gtk_tray(tray);
  TrayWidgets* w = t ? t->widgets() : nullptr;
  return w ? GTK_MENU(w->menu.get()) : nullptr;
}

std::string tray_tooltip(Tray& tray) {
  GtkTray* t = gtk_tray(tray);
  TrayWidgets* w = t ? t->widgets() : nullptr;
  if (!w) return {};
  GtkStatusIcon* icon = w->status_icon ? GTK_STATUS_ICON(w->status_icon.get()) : nullptr;
#ifdef TAVRIN_HAVE_APPINDICATOR
  if (w->indicator) {
    // What hovering shows: the stand-in icon's tooltip once the indicator fell back to one.
    icon = fallback_icon(w->indicator.get());
    if (icon == nullptr) {
      const gchar* title = app_indicator_get_title(w->indicator.get());
      return title ? title : "";
    }
  }
#endif
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const GCharPtr text(gtk_status_icon_get_tooltip_text(icon));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return text ? text.get() : "";
}

bool tray_fell_back(Tray& tray) {
#ifdef TAVRIN_HAVE_APPINDICATOR
  GtkTray* t = gtk_tray(tray);
  TrayWidgets* w = t ? t->widgets() : nullptr;
  return w && w->indicator && fallback_icon(w->indicator.get()) != nullptr;
#else
  (void)tray;
  return false;
#endif
}

bool tray_embedded(Tray& tray) {
  GtkTray* t = gtk_tray(tray);
  TrayWidgets* w = t ? t->widgets() : nullptr;
  if (!w) return false;
  GtkStatusIcon* icon = w->status_icon ? GTK_STATUS_ICON(w->status_icon.get()) : nullptr;
#ifdef TAVRIN_HAVE_APPINDICATOR
  if (w->indicator) icon = fallback_icon(w->indicator.get());
#endif
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return icon != nullptr && gtk_status_icon_is_embedded(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// An indicator counts as visible only while active; attention and passive both give false.
bool tray_visible(Tray& tray) {
  GtkTray* t = gtk_tray(tray);
  TrayWidgets* w = t ? t->widgets() : nullptr;
  if (!w) return false;
#ifdef TAVRIN_HAVE_APPINDICATOR
  if (w->indicator)
    return app_indicator_get_status(w->indicator.get()) == APP_INDICATOR_STATUS_ACTIVE;
#endif
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_get_visible(GTK_STATUS_ICON(w->status_icon.get()));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Empty for a status icon, which writes no files, and before an indicator's first image.
std::string tray_icon_file(Tray& tray) {
  GtkTray* t = gtk_tray(tray);
  TrayWidgets* w = t ? t->widgets() : nullptr;
  return w ? w->icon_file : std::string();
}

// A status icon counts only an image set from a pixbuf, as apply_icon sets it; an indicator counts
// a PNG written for it.
bool tray_has_image(Tray& tray) {
  GtkTray* t = gtk_tray(tray);
  TrayWidgets* w = t ? t->widgets() : nullptr;
  if (!w) return false;
  if (!w->status_icon) return !w->icon_file.empty();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_get_storage_type(GTK_STATUS_ICON(w->status_icon.get())) ==
         GTK_IMAGE_PIXBUF;
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace tavrin::platform
