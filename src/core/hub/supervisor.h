// The hub supervisor: the body of the thread "tavrin-hub". It clears processes left over from an
// earlier run, runs the agent's set-up until it answers, then once a second keeps the agent
// running, reads its state file, runs or stops the image server as that state asks, and
// publishes a HubStatus. When the stop flag is set it stops both programs and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/hub/hub_state.h"
#include "shell/process.h"
#include "util/clock.h"
#include "util/guarded.h"

namespace tavrin::hub {

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using SharedStatus = std::shared_ptr<Guarded<HubStatus>>;

struct SupervisorConfig {
  std::string resources;      // the hub resources folder
  std::string data_dir;       // the hub data folder; it exists when the thread starts
  std::string stdin_payload;  // the agent's first input line (holds the hub key)
  std::optional<std::string> storage;
  StopFlag stop;
  SharedStatus status;
  std::shared_ptr<Clock> clock;  // none: the steady clock
  // Runs the set-up, the agent and the image server; required.
  std::shared_ptr<platform::Spawner> spawner;
};

// Grace periods of the stop sequence.
inline constexpr std::chrono::seconds kAgentGrace{6};
inline constexpr std::chrono::seconds kOrthancGrace{5};
// A set-up run still going when the stop flag is set gets SIGTERM, then SIGKILL after this.
inline constexpr std::chrono::seconds kSetupStopGrace{2};

// The waits between set-up attempts: 2, 4, 8, 16, 32, then 60 seconds.
std::chrono::seconds setup_retry_delay(unsigned attempt);

// The three command lines, with their standard streams and working folders.
Command setup_command(std::string_view resources, std::string_view data_dir,
                      const std::optional<std::string>& storage);
Command agent_command(std::string_view resources, std::string_view data_dir);
Command orthanc_command(std::string_view resources, std::string_view data_dir,
                        std::string_view orthanc_config);

// The thread body. Returns only after the stop flag was seen.
void supervise(SupervisorConfig config);

// A running (or stopping) supervisor, kept in Hub.running. The supervisor thread holds its own
// references to the flag and the status.
class SupervisorHandle {
 public:
  SupervisorHandle(StopFlag stop, SharedStatus status, std::thread thread);
  SupervisorHandle(SupervisorHandle&&) noexcept = default;
  SupervisorHandle& operator=(SupervisorHandle&& other) noexcept;
  // A handle dropped while its thread runs stops it first: a thread is never left unjoined.
  ~SupervisorHandle();

  const StopFlag& stop() const { return stop_; }
  const SharedStatus& status() const { return status_; }
  bool has_thread() const { return thread_.joinable(); }
  // Sets the stop flag, then waits for the thread (when there is one) to end.
  void stop_and_join();

 private:
  StopFlag stop_;
  SharedStatus status_;
  std::thread thread_;  // not joinable when the thread could not be started
};

// Makes the stop flag and the status (when the config has none) and starts `supervise` on a
// thread named "tavrin-hub". When no thread can be started the handle has none.
SupervisorHandle start_supervisor(SupervisorConfig config);

}  // namespace tavrin::hub
