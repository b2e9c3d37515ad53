/*
 * Turns the program's menu specs into a GMenu model plus application actions and installs them on
 * the GtkApplication. MenuBuilder builds everything apart from the application. Only after a build
 * succeeds does set_here remove the earlier actions, add the new ones, set accelerators and
 * install the model, so a bad spec changes nothing. Activating an own item or check item reports
 * its id to the program's menu event handler. Predefined roles are carried out here against the
 * active window, and the editing roles become commands of the web view in that window.
 */
#include "shell/gtk/menu_bar.h"

#include <webkit2/webkit2.h>
#include "shell/gtk/mnemonics.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>

namespace tavrin::platform {
namespace {

using Kind = MenuItemSpec::Kind;
using Role = MenuItemSpec::Role;
using CheckItems = std::vector<std::pair<std::string, std::shared_ptr<MenuItem>>>;

// Item ids and role actions sit behind different prefixes, so the two never collide in the
// application's action map. item_activated and on_role recover the id or role from the full name.
constexpr std::string_view kItemPrefix = "menu.";
constexpr std::string_view kRolePrefix = "role.";

// The predefined items as GTK desktops know them. <Primary> is GTK's name for the platform's
// command key, Control here. A shortcut that is only shown belongs to the web view, which does
// these edits on its own keys and lets the page see them first.
struct RoleEntry {
  Role role;
  std::string_view action;
  const char* label;  // with its mnemonic
  const char* accel;  // empty: none
  bool bound;         // false: the shortcut is only shown
  const char* edit;   // the web view's editing command, or null
};

// A role with no row here gets a null role_entry, and predefined() then leaves its item out of the
// menu.
constexpr RoleEntry kRoles[] = {
    {Role::About, "about", "_About", "", true, nullptr},
    {Role::Quit, "quit", "_Quit", "<Primary>q", true, nullptr},
    {Role::CloseWindow, "close-window", "_Close Window", "<Primary>w", true, nullptr},
    {Role::Undo, "undo", "_Undo", "<Primary>z", false, WEBKIT_EDITING_COMMAND_UNDO},
    {Role::Redo, "redo", "_Redo", "<Shift><Primary>z", false, WEBKIT_EDITING_COMMAND_REDO},
    {Role::Cut, "cut", "Cu_t", "<Primary>x", false, WEBKIT_EDITING_COMMAND_CUT},
    {Role::Copy, "copy", "_Copy", "<Primary>c", false, WEBKIT_EDITING_COMMAND_COPY},
    {Role::Paste, "paste", "_Paste", "<Primary>v", false, WEBKIT_EDITING_COMMAND_PASTE},
    {Role::SelectAll, "select-all", "Select _All", "<Primary>a", false,
     WEBKIT_EDITING_COMMAND_SELECT_ALL},
    {Role::Fullscreen, "fullscreen", "_Full Screen", "F11", true, nullptr},
    {Role::Minimize, "minimize", "Mi_nimize", "", true, nullptr},
    {Role::Maximize, "maximize", "Ma_ximize", "", true, nullptr},
    {Role::BringAllToFront, "bring-all-to-front", "_Bring All to Front", "", true, nullptr},
};

const RoleEntry* role_entry(Role role) {
  for (const auto& e : kRoles)
    if (e.role == role) return &e;
  return nullptr;
}

// Takes a full action name such as "role.copy", as on_role reads it from the action; a name
// without the prefix finds nothing.
const RoleEntry* role_entry(std::string_view action) {
  if (!action.starts_with(kRolePrefix)) return nullptr;
  action.remove_prefix(kRolePrefix.size());
  for (const auto& e : kRoles)
    if (e.action == action) return &e;
  return nullptr;
}

struct Name {
  std::string_view from;  // lower case
  std::string_view to;
};

// Lookup happens after lowering, so "CmdOrCtrl" and "cmdorctrl" match. Both cmd-or-ctrl spellings
// give <Primary>, while cmd, command and meta give <Super>.
constexpr Name kModifiers[] = {
    {"cmdorctrl", "<Primary>"}, {"commandorcontrol", "<Primary>"},
    {"ctrl", "<Control>"},      {"control", "<Control>"},
    {"alt", "<Alt>"},           {"option", "<Alt>"},
    {"shift", "<Shift>"},       {"super", "<Super>"},
    {"meta", "<Super>"},        {"cmd", "<Super>"},
    {"command", "<Super>"},
};

// GTK names for keys that are not a single letter or digit; the lookup uses lowered text, so
// "PageUp" finds Page_Up and "Esc" finds Escape.
constexpr Name kKeys[] = {
    {"=", "equal"},       {"-", "minus"},        {"+", "plus"},
    {"plus", "plus"},     {",", "comma"},        {".", "period"},
    {"/", "slash"},       {"\\", "backslash"},   {";", "semicolon"},
    {"'", "apostrophe"},  {"[", "bracketleft"},  {"]", "bracketright"},
    {"`", "grave"},       {"space", "space"},    {"tab", "Tab"},
    {"enter", "Return"},  {"return", "Return"},  {"backspace", "BackSpace"},
    {"delete", "Delete"}, {"insert", "Insert"},  {"escape", "Escape"},
    {"esc", "Escape"},    {"up", "Up"},          {"down", "Down"},
    {"left", "Left"},     {"right", "Right"},    {"home", "Home"},
    {"end", "End"},       {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
};

// Keys that GNOME programs take for the same command as the shortcut on the left: F5 for
// reload, the shifted "+" of the "=" key and the keypad's + and -.
constexpr Name kAlsoAccels[] = {
    {"<Primary>r", "F5"},
    {"<Primary>equal", "<Primary>plus"},
    {"<Primary>equal", "<Primary>KP_Add"},
    {"<Primary>minus", "<Primary>KP_Subtract"},
};

// The unsigned char cast keeps tolower defined for bytes above 127; only ASCII letters change.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A single letter or digit is kept in lower case ("P" gives "p"). Otherwise the table is tried,
// then F1 to F24: "f12" parses to 12 and gives "F12". "f0", "f25", "f01" and "f1x" are refused, by
// the range, the k[1] != '0' test and the check that parsing reached the end.
std::optional<std::string> key_name(std::string_view key) {
  const std::string k = lower(key);
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  for (const auto& n : kKeys)
    if (n.from == k) return std::string(n.to);
  if (k.size() >= 2 && k[0] == 'f') {
    int number = 0;
    const auto r = std::from_chars(k.data() + 1, k.data() + k.size(), number);
    if (r.ec == std::errc() && r.ptr == k.data() + k.size() && number >= 1 && number <= 24 &&
        k[1] != '0')
      return "F" + std::to_string(number);
  }
  return std::nullopt;
}

// Menus and accelerator tables name actions with the "app." prefix, while the application's action
// map stores them without it.
std::string app_action(std::string_view name) { return "app." + std::string(name); }

// The handle the program keeps for a check item. It holds its own reference to the action, so it
// outlives a later menu bar's removal of that action, and every access goes through run_on_main.
class CheckItem final : public MenuItem {
 public:
  CheckItem(App& app, GSimpleAction* action)
      : app_(app), action_(static_cast<GSimpleAction*>(g_object_ref(action))) {}

  Result<void, std::string> set_checked(bool checked) override {
    // g_simple_action_set_state takes the floating boolean variant, so nothing here frees it.
    return app_.run_on_main(
        [&] { g_simple_action_set_state(action_.get(), g_variant_new_boolean(checked)); });
  }

  Result<bool, std::string> is_checked() override {
    bool checked = false;
    // If run_on_main fails, its error is returned instead of the default false.
    const auto ran = app_.run_on_main([&] {
      // The getter returns a new reference that GVariantPtr releases; a stateless action gives
      // null, which counts as unchecked.
      const GVariantPtr state(g_action_get_state(G_ACTION(action_.get())));
      checked = state && g_variant_get_boolean(state.get());
    });
    if (!ran) return unexpected(ran.error());
    return checked;
  }

 private:
  App& app_;
  const GObjectPtr<GSimpleAction> action_;
};

// Builds the model and its actions without touching the application, so that a bad item
// leaves the menu bar in force as it was.
class MenuBuilder {
 public:
  // The C callbacks and the user data that every new action's activate signal is connected with.
  struct Handlers {
    gpointer data;
    GCallback on_item;
    GCallback on_check;
    GCallback on_role;
  };

  MenuBuilder(App& app, const About& about, Handlers handlers)
      : app_(app), about_(about), handlers_(handlers) {}

  // Every top-level spec must be a submenu. The first bad spec, or the first error inside one,
  // ends the build, and nothing built so far reaches the application.
  Result<GObjectPtr<GMenu>, std::string> bar(const std::vector<MenuItemSpec>& submenus) {
    auto bar = adopt(g_menu_new());
    for (const auto& s : submenus) {
      if (s.kind != Kind::Submenu)
        return unexpected("the menu bar holds only submenus; \"" + s.text + "\" is not one");
      auto menu = submenu(s.items);
      if (!menu) return unexpected(menu.error());
      g_menu_append_submenu(bar.get(), literal_label(s.text).c_str(), G_MENU_MODEL(menu->get()));
    }
    return bar;
  }

  // Built actions, not yet in the application; set_here adds them only after the whole bar is
  // built.
  std::vector<GObjectPtr<GSimpleAction>> actions;
  // Detailed action, accelerator; an action's last pair is the one its menu item shows.
  std::vector<std::pair<std::string, std::string>> accels;
  std::vector<std::string> shown_only;  // detailed actions
  // Each check item's id paired with its handle, handed back to the program by set_here.
  CheckItems checks;

 private:
  // Items gather in the current section until a separator or the end of the list closes it. An
  // empty section is dropped, so "Cut, Copy, separator, separator, Paste" gives two sections and
  // no empty one.
  Result<GObjectPtr<GMenu>, std::string> submenu(const std::vector<MenuItemSpec>& items) {
    auto menu = adopt(g_menu_new());
    auto section = adopt(g_menu_new());
    const auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
        g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
      section = adopt(g_menu_new());
    };
    for (const auto& item : items) {
      Result<void, std::string> added = Ok{};
      switch (item.kind) {
        case Kind::Separator:
          close_section();
          break;
        case Kind::Item:
        case Kind::Check:
          added = own_item(section.get(), item);
          break;
        case Kind::Predefined:
          added = predefined(section.get(), item.role);
          break;
        case Kind::Submenu: {
          // Nested submenus recurse, and their first error ends this submenu as well.
          auto inner = submenu(item.items);
          if (!inner) return unexpected(inner.error());
          g_menu_append_submenu(section.get(), literal_label(item.text).c_str(),
                                G_MENU_MODEL(inner->get()));
          break;
        }
      }
      if (!added) return unexpected(added.error());
    }
    close_section();
    return menu;
  }

  Result<void, std::string> own_item(GMenu* section, const MenuItemSpec& item) {
    // The checks run in this order: the id must be present, the prefixed name must be a valid
    // action name, and the id must be unused. They run before any action exists.
    if (item.id.empty()) return unexpected("the menu item \"" + item.text + "\" has no id");
    const std::string name = item_action_name(item.id);
    if (!g_action_name_is_valid(name.c_str()))
      return unexpected("the menu item id \"" + item.id +
                        "\" may hold only letters, digits, - and .");
    // ids_ lives for one build, so an id must be unique across the whole menu bar, not only within
    // its submenu.
    if (!ids_.insert(item.id).second)
      return unexpected("the menu item id \"" + item.id + "\" is used twice");
    if (!item.accelerator.empty()) {
      auto accel = gtk_accelerator(item.accelerator);
      if (!accel) return unexpected("the menu item \"" + item.id + "\": " + accel.error());
      // The extra keys are queued before the main accelerator, and set_here reverses each action's
      // list. For "CmdOrCtrl+=" the queue is plus, KP_Add, equal, and the list GTK gets is equal,
      // KP_Add, plus, so the menu shows <Primary>equal.
      for (const auto& also : kAlsoAccels)
        if (also.from == *accel) accels.emplace_back(app_action(name), also.to);
      accels.emplace_back(app_action(name), std::move(*accel));
    }
    const bool check = item.kind == Kind::Check;
    // A check item's action carries a boolean state that starts at item.checked; a plain item's
    // action has no state.
    auto action = adopt(check ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                             g_variant_new_boolean(item.checked))
                              : g_simple_action_new(name.c_str(), nullptr));
    g_simple_action_set_enabled(action.get(), item.enabled);
    g_signal_connect(action.get(), "activate", check ? handlers_.on_check : handlers_.on_item,
                     handlers_.data);
    // The CheckItem takes its own reference, so it stays valid after `action` is moved into
    // `actions`.
    if (check) checks.emplace_back(item.id, std::make_shared<CheckItem>(app_, action.get()));
    g_menu_append(section, literal_label(item.text).c_str(), app_action(name).c_str());
    actions.push_back(std::move(action));
    return Ok{};
  }

  Result<void, std::string> predefined(GMenu* section, Role role) {
    if (role == Role::None) return unexpected("a predefined menu item has no role");
    const RoleEntry* entry = role_entry(role);
    if (entry == nullptr) return Ok{};  // no counterpart on this desktop
    const std::string name = role_action_name(role);
    // A role repeated in the menu bar gets one action and one accelerator entry, but a menu item
    // at each place it appears.
    if (roles_.insert(role).second) {
      auto action = adopt(g_simple_action_new(name.c_str(), nullptr));
      g_signal_connect(action.get(), "activate", handlers_.on_role, handlers_.data);
      // Only bound shortcuts go into the accelerator table; shown-only ones are attached to the
      // item below instead.
      if (entry->bound && *entry->accel != '\0')
        accels.emplace_back(app_action(name), entry->accel);
      actions.push_back(std::move(action));
    }
    // With a program name the label reads "_About <name>". The name's underscores are doubled, so
    // the mnemonic stays on the A.
    const std::string label = role == Role::About && !about_.name.empty()
                                  ? "_About " + literal_label(about_.name)
                                  : std::string(entry->label);
    const GObjectPtr<GMenuItem> menu_item =
        adopt(g_menu_item_new(label.c_str(), app_action(name).c_str()));
    // The accel attribute makes the menu display the shortcut. set_here later clears GTK's binding
    // for these actions, so the key still reaches the web view.
    if (!entry->bound && *entry->accel != '\0') {
      g_menu_item_set_attribute(menu_item.get(), "accel", "s", entry->accel);
      shown_only.push_back(app_action(name));
    }
    g_menu_append_item(section, menu_item.get());
    return Ok{};
  }

  App& app_;
  const About& about_;
  const Handlers handlers_;
  std::set<std::string> ids_;
  std::set<Role> roles_;
};

// g_weak_ref_get returns a new strong reference, or null once the application is gone; adopt takes
// ownership of it.
GObjectPtr<GtkApplication> strong(GWeakRef& ref) {
  return adopt(static_cast<GtkApplication*>(g_weak_ref_get(&ref)));
}

// Searches containers depth first and returns the first web view found; freeing the list leaves
// the child widgets untouched.
WebKitWebView* web_view_in(GtkWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = web_view_in(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// An unrealized window has no GdkWindow, which counts as not in the state.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  return w != nullptr && (gdk_window_get_state(w) & state) != 0;
}

// The windows on screen come forward in the order they were last used, the last used on
// top; hidden and minimised ones stay where they are.
void bring_all_to_front(GtkApplication* application) {
  // gtk_application_get_windows lists the most recently focused window first. Presenting the list
  // in reverse therefore leaves that window presented last, on top.
  std::vector<GtkWindow*> shown;
  for (GList* l = gtk_application_get_windows(application); l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && !has_state(w, GDK_WINDOW_STATE_ICONIFIED))
      shown.push_back(w);
  }
  // All the windows are presented with the timestamp of the one event that asked for this.
  const guint32 time = gtk_get_current_event_time();
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) gtk_window_present_with_time(*it, time);
}

}  // namespace

// Example: "CmdOrCtrl+Shift+P" splits at the last "+" into key "P" and modifiers
// "CmdOrCtrl+Shift". That gives "<Primary><Shift>p". A lone "+" is taken as the key itself, with
// no modifiers.
Result<std::string, std::string> gtk_accelerator(std::string_view accelerator) {
  const auto bad = [&](std::string_view why) {
    return unexpected("the accelerator \"" + std::string(accelerator) + "\" " + std::string(why));
  };
  // The key follows the last "+", which may itself be the key ("CmdOrCtrl++").
  std::string_view rest = accelerator;
  std::string_view key = rest;
  bool modified = false;
  // "Ctrl++" gives key "+" with modifiers "Ctrl"; the whole "++" suffix is removed so that the
  // modifier loop never sees an empty token.
  if (rest.size() > 1 && rest.ends_with("++")) {
    key = "+";
    rest.remove_suffix(2);
    modified = true;
  } else if (const auto cut = rest.rfind('+'); cut != std::string_view::npos && rest != "+") {
    key = rest.substr(cut + 1);
    rest = rest.substr(0, cut);
    modified = true;
  }
  std::string out;
  // An empty modifier, as in "+P" or "Ctrl++P", becomes an empty token and is refused as unknown.
  while (modified) {
    const auto cut = rest.find('+');
    const std::string token = lower(rest.substr(0, cut));
    const auto* m = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                 [&](const Name& n) { return n.from == token; });
    if (m == std::end(kModifiers)) return bad("has an unknown modifier \"" + token + "\"");
    // A modifier written twice is added once: "Ctrl+Control+P" gives "<Control>p". <Primary> and
    // <Control> are different texts, so both can appear.
    if (out.find(m->to) == std::string::npos) out += m->to;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  const auto name = key_name(key);
  if (!name) return bad("has no key GTK knows");
  out += *name;
  guint keyval = 0;
  GdkModifierType mods{};
  // GTK parses the result as a last check; a keyval of 0 means it could not read it.
  gtk_accelerator_parse(out.c_str(), &keyval, &mods);
  if (keyval == 0) return bad("has no key GTK knows");
  return out;
}

std::string item_action_name(std::string_view id) {
  return std::string(kItemPrefix) + std::string(id);
}

// Empty for a role without a row in kRoles; predefined() never asks for such a role.
std::string role_action_name(Role role) {
  const RoleEntry* e = role_entry(role);
  return e == nullptr ? std::string() : std::string(kRolePrefix) + std::string(e->action);
}

AppMenuBar::AppMenuBar(App& app, GtkApplication* application, MenuEventFn on_menu_event,
                       std::function<void()> quit)
    : app_(app), on_menu_event_(std::move(on_menu_event)), quit_(std::move(quit)) {
  // A weak reference keeps the menu bar from holding the application alive; strong() checks it
  // before each use.
  g_weak_ref_init(&application_, application);
}

AppMenuBar::~AppMenuBar() {
  // Actions that the application still holds would otherwise call back into this destroyed object.
  for (const auto& a : actions_) g_signal_handlers_disconnect_by_data(a.get(), this);
  g_weak_ref_clear(&application_);
}

Result<std::vector<std::pair<std::string, std::shared_ptr<MenuItem>>>, std::string>
AppMenuBar::set_menu_bar(const std::vector<MenuItemSpec>& submenus, const About& about) {
  // Off the main thread, set_here runs through run_on_main. `result` starts as the loop-ended
  // error, which stands if run_on_main returns without having run the call.
  if (app_.is_main_thread()) return set_here(submenus, about);
  Result<CheckItems, std::string> result = unexpected("the event loop has ended");
  const auto ran = app_.run_on_main([&] { result = set_here(submenus, about); });
  if (!ran) return unexpected(ran.error());
  return result;
}

Result<std::vector<std::pair<std::string, std::shared_ptr<MenuItem>>>, std::string>
AppMenuBar::set_here(const std::vector<MenuItemSpec>& submenus, const About& about) {
  const auto application = strong(application_);
  if (!application) return unexpected("the application has ended");
  MenuBuilder builder(app_, about,
                      {this, G_CALLBACK(&on_item), G_CALLBACK(&on_check), G_CALLBACK(&on_role)});
  auto bar = builder.bar(submenus);
  if (!bar) return unexpected(bar.error());

  // The old actions are removed only after the new bar has built, and remove_actions clears their
  // accelerators as well.
  remove_actions(application.get());
  for (const auto& a : builder.actions)
    g_action_map_add_action(G_ACTION_MAP(application.get()), G_ACTION(a.get()));
  // GTK shows the first accelerator of an action in its menu item.
  std::map<std::string, std::vector<const char*>> accels;
  for (const auto& [action, accel] : builder.accels) {
    auto& list = accels[action];
    // Inserting at the front reverses each action's queued accelerators, so the one queued last
    // comes first and is shown.
    list.insert(list.begin(), accel.c_str());
  }
  for (auto& [action, list] : accels) {
    // GTK takes a null-ended array; the pointers refer into builder.accels, which outlives this
    // call.
    list.push_back(nullptr);
    gtk_application_set_accels_for_action(application.get(), action.c_str(), list.data());
  }
  gtk_application_set_menubar(application.get(), G_MENU_MODEL(bar->get()));
  // GTK binds every shortcut a menu shows; the shown-only ones go back to the web view.
  const char* none[] = {nullptr};
  for (const auto& action : builder.shown_only)
    gtk_application_set_accels_for_action(application.get(), action.c_str(), none);
  // These are kept so that the next set_menu_bar, or the destructor, can remove and disconnect
  // them.
  actions_ = std::move(builder.actions);
  // The About role reads this copy when it opens the about window.
  about_ = about;
  return std::move(builder.checks);
}

void AppMenuBar::remove_actions(GtkApplication* application) {
  const char* none[] = {nullptr};
  for (const auto& a : actions_) {
    const char* name = g_action_get_name(G_ACTION(a.get()));
    // Clearing the accelerator first keeps no key bound to an action name that is about to
    // disappear.
    gtk_application_set_accels_for_action(application, app_action(name).c_str(), none);
    g_action_map_remove_action(G_ACTION_MAP(application), name);
    g_signal_handlers_disconnect_by_data(a.get(), this);
  }
  actions_.clear();
}

void AppMenuBar::item_activated(GSimpleAction* action) {
  // Removing the prefix gives back the program's id. on_check also ends here after it flips the
  // state.
  std::string_view name = g_action_get_name(G_ACTION(action));
  name.remove_prefix(kItemPrefix.size());
  if (on_menu_event_) on_menu_event_(app_, name);
}

void AppMenuBar::on_item(GSimpleAction* action, GVariant*, gpointer self) {
  static_cast<AppMenuBar*>(self)->item_activated(action);
}

// A click flips the mark; the program's handler may then set it to what it read back.
void AppMenuBar::on_check(GSimpleAction* action, GVariant*, gpointer self) {
  const GVariantPtr state(g_action_get_state(G_ACTION(action)));
  // A missing state counts as unchecked, so the flip below sets it to true.
  const bool checked = state && g_variant_get_boolean(state.get());
  g_simple_action_set_state(action, g_variant_new_boolean(!checked));
  static_cast<AppMenuBar*>(self)->item_activated(action);
}

void AppMenuBar::on_role(GSimpleAction* action, GVariant*, gpointer self) {
  // The full action name is matched against kRoles; an unknown name is ignored.
  if (const RoleEntry* e = role_entry(g_action_get_name(G_ACTION(action))))
    static_cast<AppMenuBar*>(self)->perform(e->role);
}

void AppMenuBar::perform(Role role) {
  const auto application = strong(application_);
  if (!application) return;
  GtkWindow* active = gtk_application_get_active_window(application.get());
  const RoleEntry* entry = role_entry(role);
  // An editing role goes to the first web view in the active window. It does nothing when there is
  // no window or no web view, and it never falls through to the switch.
  if (entry != nullptr && entry->edit != nullptr) {
    if (WebKitWebView* view = web_view_in(GTK_WIDGET(active)))
      webkit_web_view_execute_editing_command(view, entry->edit);
    return;
  }
  switch (role) {
    case Role::About:
      about_window_.show(about_, active);
      break;
    case Role::Quit:
      if (quit_) quit_();
      break;
    case Role::CloseWindow:
      if (active != nullptr) gtk_window_close(active);
      break;
    case Role::Fullscreen:
      if (active == nullptr) break;
      // Fullscreen and Maximize toggle, based on the window's current state.
      if (has_state(active, GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(active);
      } else {
        gtk_window_fullscreen(active);
      }
      break;
    case Role::Minimize:
      if (active != nullptr) gtk_window_iconify(active);
      break;
    case Role::Maximize:
      if (active == nullptr) break;
      if (gtk_window_is_maximized(active)) {
        gtk_window_unmaximize(active);
      } else {
        gtk_window_maximize(active);
      }
      break;
    case Role::BringAllToFront:
      bring_all_to_front(application.get());
      break;
    default:
      break;
  }
}

}  // namespace tavrin::platform
