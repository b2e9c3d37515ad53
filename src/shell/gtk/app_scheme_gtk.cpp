#include "shell/gtk/app_scheme_gtk.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "url/url.h"

namespace tavrin::platform {
namespace {

constexpr char kOwnPageKey[] = "tavrin-own-page";

SchemeResponse not_found() { return SchemeResponse{404, "text/plain", {}, {}}; }

SchemeResponse answer(const PageResolver& resolver, const char* uri) {
  const auto parsed = url::parse(uri != nullptr ? uri : "");
  if (!parsed || !tavrin::is_app_page(*parsed) || !resolver) return not_found();
  return resolver(parsed->path());
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto body = std::make_unique<std::string>(std::move(response.body));
  const auto size = static_cast<gint64>(body->size());
  const char* data = body->data();
  // The bytes own the body until WebKit has read them.
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      data, static_cast<gsize>(size),
      [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      body.release()));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty())
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // No other origin may embed the app's files either.
  soup_message_headers_replace(headers, "Cross-Origin-Resource-Policy", "same-origin");
  if (!response.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Only the app's own pages get its files: a portal page (or a frame or window of one) that
// imports a built-in module, fetches a file or loads a built-in script gets nothing. Module
// scripts and fetches carry the page's origin ("null" for an opaque one); a classic script or
// an image carries at most its referrer. WebKit does not apply the resource policy header to
// this scheme; it is sent for what does.
const char* header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
}

// The app's own origin, serialized as an Origin header names it.
bool is_app_origin(std::string_view origin) {
  static const std::string app = std::string(kAppScheme) + "://" + std::string(kAppHost);
  return origin == app;
}

// A navigation carries no Origin; a script's fetch of any other origin does.
bool fetched_by_other_origin(WebKitURISchemeRequest* request) {
  const char* origin = header(request, "Origin");
  return origin != nullptr && !is_app_origin(origin);
}

// Whose the asking document is: the headers it sent, where they say, and the document its
// window has committed, which must be a built-in page itself. A window with no page yet, an
// about: page or a blob: page may hold a document of any origin (a portal's pop-up, a portal's
// own blob), a frame with an opaque origin names no origin at all, and a page that is leaving
// for a built-in page is still its own until the built-in page commits.
bool asked_by_own_page(WebKitURISchemeRequest* request) {
  if (fetched_by_other_origin(request)) return false;
  const char* referer = header(request, "Referer");
  if (referer != nullptr && !is_app_page(referer)) return false;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  return view != nullptr && g_object_get_data(G_OBJECT(view), kOwnPageKey) != nullptr;
}

void on_request(WebKitURISchemeRequest* request, gpointer resolver) {
  SchemeResponse response = answer(*static_cast<const PageResolver*>(resolver),
                                   webkit_uri_scheme_request_get_uri(request));
  // A built-in page itself may be opened from the portal (the guard decides on that
  // navigation); only the files a page uses are kept from other origins. A path outside the
  // table has nothing to keep: its 404 goes to anyone.
  const bool page = response.content_type.starts_with("text/html");
  const bool found = response.status == 200;
  if (found && (page ? fetched_by_other_origin(request) : !asked_by_own_page(request))) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "only the app's own pages load its files");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, std::move(response));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, PageResolver resolver) {
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  auto owned = std::make_unique<PageResolver>(std::move(resolver));
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &on_request, owned.release(),
      [](gpointer p) { std::unique_ptr<PageResolver>(static_cast<PageResolver*>(p)); });
}

bool is_app_page(std::string_view uri) {
  const auto parsed = url::parse(uri);
  return parsed && tavrin::is_app_page(*parsed);
}

void page_committed_in(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool own = uri != nullptr && is_app_page(uri);
  g_object_set_data(G_OBJECT(view), kOwnPageKey, own ? GINT_TO_POINTER(1) : nullptr);
}

}  // namespace tavrin::platform
