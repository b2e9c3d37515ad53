/*
 * Fetches a URL over HTTPS into memory with libcurl. check_https_url tests the text with
 * starts_with_https and then with libcurl's URL parser, so the scheme is judged as curl will read
 * it. https_get repeats that check, runs libcurl's global setup once, and configures one easy
 * handle that allows only https for the request and each redirect, verifies peer and host, and
 * bounds connect time, total time, stalls and size. The write callback gathers the body into a
 * Sink, and only a 2xx status returns it.
 */
#include "shell/linux/updater_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "shell/linux/updater_settings.h"

namespace tavrin::platform::updater_http {
namespace {

constexpr long kConnectSeconds = 30;
constexpr long kStallSeconds = 60;  // under one byte a second for this long ends the transfer
// A chain longer than this ends the transfer with an error from curl.
constexpr long kMaxRedirects = 5;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

void global_init() {
  static std::once_flag once;
  // libcurl's global setup must precede any easy handle and run only once, so call_once guards it
  // across threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::vector<std::uint8_t> body;
  std::size_t max_bytes;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never exceeds max_bytes: with a 1 MiB cap and 1,048,000
  // bytes held, a 1,000-byte chunk is refused.
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // makes curl end the transfer with CURLE_WRITE_ERROR
  }
  sink->body.insert(sink->body.end(), data, data + n);
  return n;
}

}  // namespace

Result<void, std::string> check_https_url(std::string_view url) {
  const std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return unexpected("out of memory");
  const std::string text(url);
  if (!starts_with_https(text)) return unexpected("\"" + text + "\" is not an https URL");
  // CURLU_NON_SUPPORT_SCHEME lets the parser accept schemes this libcurl lacks, leaving the
  // decision to the scheme check below.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return unexpected("\"" + text + "\" is not a URL");
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
    return unexpected("\"" + text + "\" has no scheme");
  const std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  // Text that passes the prefix test but parses to another scheme is refused here.
  if (std::string_view(scheme.get()) != "https")
    return unexpected("\"" + text + "\" is not an https URL");
  return Ok{};
}

Result<std::vector<std::uint8_t>, std::string> https_get(
    std::string_view url, const FetchLimits& limits,
    const std::optional<std::filesystem::path>& extra_ca_file) {
  if (auto ok = check_https_url(url); !ok) return unexpected(ok.error());
  global_init();
  const std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return unexpected("cannot start an HTTPS transfer");

  const std::string text(url);
  const std::string ca = extra_ca_file ? extra_ca_file->string() : std::string();
  char error[CURL_ERROR_SIZE] = {};
  Sink sink{{}, limits.max_bytes};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The bundle file is replaced, the system's certificate folder (CAPATH) stays trusted.
  if (extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // An empty value asks for every encoding libcurl supports and decodes it, so max_bytes counts
  // the decoded body.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because the callback's refusal surfaces only as a write error that would
  // hide the reason.
  if (sink.too_large)
    return unexpected(text + ": the answer is larger than " + std::to_string(limits.max_bytes) +
                      " bytes");
  if (rc != CURLE_OK)
    return unexpected(text + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A status of 0, when no response code is known, is refused like 404 or 500.
  if (status < 200 || status > 299)
    return unexpected(text + ": the server answered HTTP " + std::to_string(status));
  return std::move(sink.body);
}

}  // namespace tavrin::platform::updater_http
