/*
 * Dispatches the desk's three secret commands. The handler looks the name up in a fixed table and
 * runs the command as an async task. The command checks its caller and slot through desk_guard,
 * then does its keychain work on the blocking pool, waiting no longer than the Shell's
 * keychain_wait. The hex argument, the decoded secret and the task's copy of it, and a fetched
 * secret's hex are wiped once they have been used.
 */
#include "core/desk/desk.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/desk/desk_guard.h"
#include "core/desk/keychain_item.h"
#include "core/state/shell.h"
#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/services.h"
#include "util/secret.h"

namespace tavrin::desk {
namespace {

using Command = void (*)(platform::App&, platform::Invocation&);

constexpr std::array<std::pair<std::string_view, Command>, 3> kCommands = {{
    {kStoreCommand, desk_secret_store},
    {kFetchCommand, desk_secret_fetch},
    {kDeleteCommand, desk_secret_delete},
}};

// What start-up manages before any page can call: missing is a broken invariant.
template <class T>
std::shared_ptr<T> required(platform::App& app) {
  // try_state gives null when start-up did not manage T; the process aborts rather than run a
  // command without it.
  auto value = app.try_state<T>();
  if (!value) {
    std::fprintf(stderr, "the desk commands need managed state %s\n", typeid(T).name());
    std::abort();
  }
  return value;
}

// Runs the one keychain call on the blocking pool: its answer, or OS_STORE_UNAVAILABLE with the
// runtime's words when the task did not complete, also when it has not returned in time (a
// locked keyring's prompt left open); a late answer is dropped.
template <class F>
auto keychain_call(platform::App& app, F&& fn) {
  const auto wait = required<Shell>(app)->keychain_wait;
  // join_for fails when the task has not finished within the wait. R is whatever fn returns, so
  // the failure becomes that Result's error: kUnavailable followed by the runtime's text.
  auto joined = app.tasks().spawn_blocking(std::forward<F>(fn)).join_for(wait);
  using R = std::decay_t<decltype(*joined)>;
  if (!joined) return R(unexpected(std::string(kUnavailable) + joined.error()));
  return std::move(*joined);
}

// Clears the secret argument however the command ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(text_); }

 private:
  std::string& text_;
};

Result<std::string, std::string> guard(platform::App& app, platform::Invocation& call,
                                       std::string_view slot) {
  return desk_guard(*app.services().home, call.window().get(), slot,
                    required<Shell>(app)->identifier);
}

}  // namespace

bool desk_invoke_handler(platform::App& app, std::string_view command,
                         std::shared_ptr<platform::Invocation> call) {
  // The table's names are distinct, so at most one entry matches; no match leaves the name to the
  // shell.
  Command run = nullptr;
  for (const auto& [name, fn] : kCommands)
    if (name == command) run = fn;
  if (run == nullptr) return false;
  platform::App* const owner = &app;  // the app outlives every task
  // The task holds a shared pointer to the invocation, so the invocation lives until the task
  // ends. If the runtime refuses the task, the call is rejected here so that it is still settled.
  if (!app.tasks().submit_async([owner, run, call] { run(*owner, *call); }))
    call->reject(std::string(kUnavailable) + "the task was cancelled");
  return true;
}

void desk_secret_store(platform::App& app, platform::Invocation& call) {
  auto slot = call.string_arg("slot");
  if (!slot) return;  // the shell has answered
  auto secret_arg = call.string_arg("secret");
  if (!secret_arg) return;
  std::string& secret_text = *secret_arg;
  // Declared after secret_arg, so it is destroyed first while the string still exists, and it
  // wipes the text on every return path below, including the rejects.
  const WipeOnExit wipe_text(secret_text);

  auto folder = guard(app, call, *slot);
  if (!folder) return call.reject(std::move(folder).error());
  auto secret = secret_from_hex(secret_text);
  // Wiped as soon as it is decoded, and not only when the command ends.
  wipe(secret_text);
  if (!secret) return call.reject(std::string(kBadSecret));

  auto keychain = app.services().keychain;
  auto stored =
      keychain_call(app, [keychain, slot = *slot, copy = *secret, folder = *folder]() mutable {
        auto result = keychain_store(*keychain, slot, copy, folder);
        copy.wipe();
        return result;
      });
  secret->wipe();
  if (!stored) return call.reject(std::move(stored).error());
  call.resolve("null");
}

void desk_secret_fetch(platform::App& app, platform::Invocation& call) {
  auto slot = call.string_arg("slot");
  if (!slot) return;
  auto folder = guard(app, call, *slot);
  if (!folder) return call.reject(std::move(folder).error());

  auto keychain = app.services().keychain;
  auto fetched = keychain_call(app, [keychain, slot = *slot, folder = *folder] {
    return keychain_fetch(*keychain, slot, folder);
  });
  if (!fetched) return call.reject(std::move(fetched).error());
  // An Ok holding no secret means the slot has no item, and the page receives JSON null.
  if (!fetched->has_value()) return call.resolve("null");

  Secret& secret = **fetched;
  std::string hex = hex_lower(secret);
  secret.wipe();
  std::string json;
  json.reserve(hex.size() + 2);
  // Lower-case hex needs no escaping, so two quotes make it a JSON string; a 32-byte secret gives
  // 64 digits and a 66-character answer.
  json.append(1, '"').append(hex).append(1, '"');
  // Only the hex is wiped here; json carries the same text on to resolve.
  wipe(hex);
  call.resolve(std::move(json));
}

void desk_secret_delete(platform::App& app, platform::Invocation& call) {
  auto slot = call.string_arg("slot");
  if (!slot) return;
  auto folder = guard(app, call, *slot);
  if (!folder) return call.reject(std::move(folder).error());

  auto keychain = app.services().keychain;
  auto deleted = keychain_call(app, [keychain, slot = *slot, folder = *folder] {
    return keychain_delete(*keychain, slot, folder);
  });
  if (!deleted) return call.reject(std::move(deleted).error());
  // A slot that had no item also resolves null, since keychain_delete counts a missing item as
  // removed.
  call.resolve("null");
}

}  // namespace tavrin::desk
