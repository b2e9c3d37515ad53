#include "shell/gtk/app_scheme_gtk.h"

#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "url/url.h"

namespace tavrin::shell {
namespace {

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
  if (!response.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer resolver) {
  finish(request, answer(*static_cast<const PageResolver*>(resolver),
                         webkit_uri_scheme_request_get_uri(request)));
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

}  // namespace tavrin::shell
