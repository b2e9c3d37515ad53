// The hub key: 32 random bytes the agent receives at each start, kept in the user's keychain as
// padded standard Base64. It is never shown, logged or written anywhere else than the keychain
// and the agent's standard input.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/keychain.h"
#include "util/clock.h"
#include "util/result.h"
#include "util/secret.h"

namespace tavrin::hub {

using HubKey = Secret;

// A fixed text, not derived from the build's identifier.
inline constexpr std::string_view kHubKeyService = "net.tavrin.desktop.hospital.hub";
inline constexpr std::string_view kHubKeyAccount = "hub-key";

// How long the key rule waits for each keychain call: at launch, when nobody may be there to
// answer an unlock prompt, a few seconds; when the person asks for the hub, time to answer one.
inline constexpr std::chrono::seconds kKeyWaitAtLaunch{5};
inline constexpr std::chrono::seconds kKeyWaitAsked{120};

// getentropy's contract: fills the buffer (at most 256 bytes) and gives 0, or -1 with errno.
using Entropy = std::function<int(void* buffer, std::size_t size)>;
int system_entropy(void* buffer, std::size_t size);

// The key in a stored value: UTF-8 that, with white space trimmed at both ends, is canonical
// padded standard Base64 of exactly 32 bytes.
std::optional<HubKey> hub_key_from_item(std::string_view stored);

// The key rule: the stored key when valid (the item stays untouched), else a new one from
// `entropy`, added to the keychain or written over the item that is there. The rule has its
// answer within `wait`, whatever the keychain does: a keychain that has not answered by then
// ends it with an error; no new key is made when the read gave no answer, since the stored one
// may be there all the same.
Result<HubKey> hub_key(platform::Keychain& keychain, const Entropy& entropy = system_entropy,
                       std::chrono::milliseconds wait = kKeyWaitAsked,
                       Clock& clock = steady_clock());

// {"hub_key":"<44 characters>"}, compact; the supervisor adds the line feed.
std::string stdin_payload(const HubKey& key);

}  // namespace tavrin::hub
