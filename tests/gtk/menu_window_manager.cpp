/*
 * Records and grants the window-state requests that this process's windows send through the X
 * server, where no window manager runs. The constructor selects substructure events on the root
 * window and installs a GDK filter for all windows. on_event picks out client messages, appends a
 * text line to the owner's requests, and for _NET_WM_STATE calls grant to rewrite the window's
 * property. The same object that added the filter must remove it.
 */
#include "menu_window_manager.h"

// X11 last: its macros (None, Bool, ...) clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace tavrin::test {
namespace {

// Atom zero means no atom, so it maps to an empty string instead of being looked up.
std::string atom_name(long atom) {
  return atom == 0 ? "" : gdk_x11_get_xatom_name(static_cast<Atom>(atom));
}

// Rebuilds the state list from what GDK reports (fullscreen and maximized only), applies the
// request, and replaces the whole property. Action 1 adds, action 2 toggles, and any other action
// leaves the state removed. Example: a maximized window asked to toggle
// _NET_WM_STATE_MAXIMIZED_VERT starts from [VERT, HORZ]. It erases VERT, finds it was present,
// does not re-add it, and ends with [HORZ].
void grant(GdkWindow* window, long action, const std::vector<std::string>& states) {
  std::vector<std::string> now;
  const GdkWindowState s = gdk_window_get_state(window);
  if (s & GDK_WINDOW_STATE_FULLSCREEN) now.emplace_back("_NET_WM_STATE_FULLSCREEN");
  if (s & GDK_WINDOW_STATE_MAXIMIZED) {
    now.emplace_back("_NET_WM_STATE_MAXIMIZED_VERT");
    now.emplace_back("_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  for (const auto& state : states) {
    // Erasing first means an add never duplicates a state that is already set.
    const bool had = std::erase(now, state) > 0;
    if (action == 1 || (action == 2 && !had)) now.push_back(state);
  }
  std::vector<GdkAtom> atoms;
  for (const auto& n : now) atoms.push_back(gdk_atom_intern(n.c_str(), FALSE));
  gdk_property_change(window, gdk_atom_intern("_NET_WM_STATE", FALSE),
                      gdk_atom_intern("ATOM", FALSE), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(atoms.data()),
                      static_cast<int>(atoms.size()));
}

GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto& requests = static_cast<FakeWindowManager*>(self)->requests;
  const auto* e = static_cast<XEvent*>(xevent);
  if (e->type != ClientMessage) return GDK_FILTER_CONTINUE;
  const XClientMessageEvent& m = e->xclient;
  const std::string type = atom_name(static_cast<long>(m.message_type));
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), m.window);
  if (type == "_NET_WM_STATE" && window != nullptr) {
    std::vector<std::string> states;
    // A request carries at most two states, in data.l[1] and data.l[2]; an unused slot holds zero.
    for (const long atom : {m.data.l[1], m.data.l[2]})
      if (atom != 0) states.push_back(atom_name(atom));
    std::string line = m.data.l[0] == 1 ? "add" : m.data.l[0] == 0 ? "remove" : "toggle";
    for (const auto& s : states) line += " " + s;
    requests.push_back(line);
    grant(window, m.data.l[0], states);
  } else if (type == "WM_CHANGE_STATE" && m.data.l[0] == IconicState) {
    requests.emplace_back("iconify");
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

FakeWindowManager::FakeWindowManager() {
  GdkWindow* root = gdk_get_default_root_window();
  // Clients send these requests to the root window with substructure masks, so the root must
  // select substructure events for this process to receive them.
  gdk_window_set_events(
      root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  // A null window lets the filter see events for every window. The filter always continues, so GDK
  // still handles each event.
  gdk_window_add_filter(nullptr, &on_event, this);
}

FakeWindowManager::~FakeWindowManager() { gdk_window_remove_filter(nullptr, &on_event, this); }

}  // namespace tavrin::test
