// What the tests of the program's own logic in real windows share: a hand-built Shell for the
// hospital build (the portal https://hospital.tavrin.net, documents on store-a.tavrin.net),
// spies for the services the logic reaches, and small helpers for its windows.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/state/app_config.h"
#include "core/state/shell.h"
#include "shell/app.h"
#include "shell/desktop.h"
#include "temp_folder.h"
#include "util/result.h"

namespace tavrin::test {

inline constexpr char kPortalOrigin[] = "https://hospital.tavrin.net";
inline constexpr char kDocumentHost[] = "store-a.tavrin.net";
inline constexpr char kDocumentPrefix[] = "/storage/v1/object/";
inline constexpr char kProductName[] = "Tavrin Hospital";

// The hospital build's configuration: the real page table, policy and command permissions.
const AppConfig& hospital_app_config();

// A Shell as start-up would leave it for the hospital build on the network backend.
std::shared_ptr<Shell> make_hospital_shell();

// Records what the logic hands to the system's default handler.
class OpenerSpy {
 public:
  std::function<void(const std::string&)> fn();
  std::vector<std::string> urls() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> urls;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The desktop: a Downloads folder of the test's, and the files it was asked to reveal.
class FakeDesktop final : public platform::Desktop {
 public:
  explicit FakeDesktop(std::filesystem::path downloads) : downloads_(std::move(downloads)) {}
  std::optional<std::string> download_folder() override { return downloads_.string(); }
  void reveal_file(const std::string& path) override;
  void open_outside(const std::string&) override {}
  std::vector<std::string> revealed() const;

 private:
  const std::filesystem::path downloads_;
  mutable std::mutex mutex_;
  std::vector<std::string> revealed_;
};

// Asks the app to end when it goes, so that a failed assertion does not leave the loop running
// until the harness's time limit.
class ExitAtEnd {
 public:
  explicit ExitAtEnd(platform::App& app) : app_(app) {}
  ExitAtEnd(const ExitAtEnd&) = delete;
  ExitAtEnd& operator=(const ExitAtEnd&) = delete;
  ~ExitAtEnd() { app_.exit(0); }

 private:
  platform::App& app_;
};

// Builds a portal window with the program's own builder (1200 x 820, at least 640 x 480).
Result<std::shared_ptr<platform::Window>, std::string> build_portal_window(
    platform::App& app, const std::shared_ptr<Shell>& shell, std::string label,
    std::string address);
// The same for the window `main` at its own size.
Result<std::shared_ptr<platform::Window>, std::string> build_main_window(
    platform::App& app, const std::shared_ptr<Shell>& shell, std::string address);

// The web view's zoom level; 0 when the window is gone.
double zoom_level(platform::App& app, platform::Window& window);

// How long a test waits for a page that the test portal serves.
inline constexpr std::chrono::seconds kPageWait{30};

}  // namespace tavrin::test
