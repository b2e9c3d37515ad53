/*
 * Parses the updater's release manifest JSON and keeps one platform's release. Two helpers turn a
 * missing or mistyped member into an error text that begins "release manifest:".
 * parse_release_manifest checks in a fixed order and returns at the first failure, so an error
 * names only the first problem found. The URL must pass the https check and the signature must
 * parse as minisign. The signature is still returned as its raw text, and its parsed form is
 * dropped.
 */
#include "shell/linux/release_manifest.h"

#include <nlohmann/json.hpp>

#include "shell/linux/minisign.h"
#include "shell/linux/updater_http.h"
#include "util/json_document.h"

namespace tavrin::platform {
namespace {

using nlohmann::json;

// `where` names the enclosing object in the message, e.g. "the entry linux-x86_64".
Result<std::string, std::string> required_text(const json& object, std::string_view where,
                                               const char* key) {
  const auto it = object.find(key);
  if (it == object.end())
    return unexpected("release manifest: " + std::string(where) + " has no \"" + key + "\"");
  if (!it->is_string())
    return unexpected("release manifest: \"" + std::string(key) + "\" of " + std::string(where) +
                      " is not a string");
  return it->get<std::string>();
}

Result<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  // A null member counts as absent, not as a type error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return unexpected("release manifest: \"" + std::string(key) + "\" is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// The key is fixed at compile time. Any architecture not listed stops the build through #error.
std::string_view current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
#error "no release platform key for this machine"
#endif
}

Result<ReleaseManifest, std::string> parse_release_manifest(std::string_view json_text,
                                                            std::string_view platform_key) {
  // A member given twice would let the last one win unseen.
  const auto parsed = tavrin::json::parse_document(
      json_text, {.max_depth = 16, .repeated = tavrin::json::Repeated::Refuse});
  if (!parsed) return unexpected("release manifest: " + parsed.error());
  const json& doc = *parsed;
  // A top-level array, string or number is refused.
  if (!doc.is_object()) return unexpected("release manifest: not a JSON object");

  auto version_text = required_text(doc, "the manifest", "version");
  if (!version_text) return unexpected(version_text.error());
  // The version text must also parse as a Version, or the manifest fails.
  auto version = Version::parse(*version_text);
  if (!version) return unexpected("release manifest: " + version.error());
  auto notes = optional_text(doc, "notes");
  if (!notes) return unexpected(notes.error());
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return unexpected(pub_date.error());

  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return unexpected("release manifest: no \"platforms\" object");
  // Only the requested platform is looked up, so other entries may be malformed without error.
  const auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object())
    return unexpected("release manifest: no release for " + std::string(platform_key));
  const std::string where = "the entry " + std::string(platform_key);
  auto url = required_text(*entry, where, "url");
  if (!url) return unexpected(url.error());
  // A URL that is not https fails the whole manifest.
  if (auto ok = updater_http::check_https_url(*url); !ok)
    return unexpected("release manifest: " + ok.error());
  auto signature = required_text(*entry, where, "signature");
  if (!signature) return unexpected(signature.error());
  // This parse only validates. The field kept is the text as given.
  if (auto sig = minisign::parse_signature(*signature); !sig)
    return unexpected("release manifest: " + sig.error());

  // The order follows ReleaseManifest's fields: version, notes, pub_date, url, signature.
  return ReleaseManifest{std::move(*version), std::move(*notes), std::move(*pub_date),
                         std::move(*url), std::move(*signature)};
}

}  // namespace tavrin::platform
