// A private D-Bus session with an unlocked gnome-keyring in it, for a whole-program run that
// keeps its secrets in a real Secret Service and never in the user's own keyring.
#pragma once

#include <filesystem>
#include <string>

namespace tavrin::test {

class SessionKeyring {
 public:
  SessionKeyring();
  SessionKeyring(const SessionKeyring&) = delete;
  SessionKeyring& operator=(const SessionKeyring&) = delete;
  // Ends the keyring and the bus.
  ~SessionKeyring();

  // Empty when the bus or the keyring did not start.
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path root_;
  std::string address_;
  int bus_pid_ = -1;
  int keyring_pid_ = -1;
};

}  // namespace tavrin::test
