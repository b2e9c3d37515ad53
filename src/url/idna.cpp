/*
 * Converts a UTF-8 domain to ASCII with ICU's UTS #46 implementation. converter opens two ICU
 * converters once per process, the strict one with STD3 rules. domain_to_ascii skips ICU for
 * lenient ASCII input. Otherwise it converts into a guessed buffer and retries once at ICU's
 * reported size. Then it filters ICU's error bits by be_strict.
 */
#include "url/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <string>

#include "util/ascii.h"

namespace tavrin::url {
namespace {

// The URL Standard's UTS #46 options, as the web engine sets them.
constexpr std::uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE;

// CheckHyphens is false; VerifyDnsLength is be_strict.
constexpr std::uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t kLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Lets Idna close the ICU object when its owning static is destroyed.
struct IdnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using Idna = std::unique_ptr<UIDNA, IdnaClose>;

// One converter per option set, made once; ICU's converters are safe to share between threads.
const UIDNA* converter(bool be_strict) {
  // A failed open yields an empty Idna, so converter returns null and domain_to_ascii reports an
  // error instead of calling ICU.
  static const auto make = [](std::uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    Idna idna(uidna_openUTS46(options, &status));
    return U_SUCCESS(status) ? std::move(idna) : Idna();
  };
  static const Idna lenient = make(kOptions);
  static const Idna strict = make(kOptions | UIDNA_USE_STD3_RULES);
  return be_strict ? strict.get() : lenient.get();
}

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

Result<std::string, std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // Strict input always goes through ICU, so STD3 rules and DNS lengths are checked even for
  // ASCII.
  if (!be_strict && is_ascii(domain)) return ascii_lower(domain);
  const UIDNA* idna = converter(be_strict);
  if (idna == nullptr) return unexpected(std::string("no IDNA converter"));
  // ICU takes int32_t lengths, and this keeps the input length, and four times it, within that
  // type.
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
    return unexpected(std::string("domain too long"));
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::string out(domain.size() * 4 + 64, '\0');
  std::int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                             out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs. status is reset because ICU does nothing when
  // called with a failure status, and info is reset so only the second call's error bits count.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                    out.data(), length, &info, &status);
  }
  if (U_FAILURE(status)) return unexpected(std::string(u_errorName(status)));
  std::uint32_t ignored = kHyphenErrors;
  if (!be_strict) ignored |= kLengthErrors;
  // Any other error bit, such as a Bidi or joiner violation, rejects the domain even when ICU's
  // status is success.
  if ((info.errors & ~ignored) != 0) return unexpected(std::string("invalid domain"));
  out.resize(static_cast<std::size_t>(length));
  // Input that ICU maps entirely to nothing gives an empty result, which is an error.
  if (out.empty()) return unexpected(std::string("empty domain"));
  return out;
}

}  // namespace tavrin::url
