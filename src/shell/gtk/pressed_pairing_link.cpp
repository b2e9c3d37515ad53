#include "shell/gtk/pressed_pairing_link.h"

#include <utility>

namespace tavrin::platform {

void PressedPairingLink::clicked(std::string url) { link_ = std::move(url); }

void PressedPairingLink::forget() { link_.reset(); }

bool PressedPairingLink::take(std::string_view url, bool user_gesture, bool link_click,
                              bool redirect) {
  // A frame's address, a timer, a redirect: none is what the click started.
  if (!user_gesture || !link_click || redirect) return false;
  const bool pressed = link_.has_value() && *link_ == url;
  link_.reset();
  return pressed;
}

void PressedPairingLink::new_window_asked() { link_.reset(); }

}  // namespace tavrin::platform
