// The floor the start-up benchmark measures the shell against: one GTK window holding one
// WebKitWebView that loads the given start page from the built-in page table, on the app
// scheme with the same page policy header, and nothing else. It takes the program's renderer
// choice and makes its view with the program's settings and user agent, so that the two differ
// only in what the shell adds. Prints
// "load-finished <CLOCK_MONOTONIC ns>" on standard output when the page has loaded.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/launcher.h"
#include "core/state/app_config.h"
#include "core/state/config.h"
#include "core/state/pages.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/view_settings.h"

namespace tavrin::bench {
namespace {

using platform::adopt;
using platform::GBytesPtr;

constexpr std::string_view kHostPrefix = "tavrin-app://localhost";

struct Answer {
  guint status;
  std::string content_type;
  std::string body;
  bool html;
};

// The page of an app-scheme address, by its path; the query does not choose the page.
Answer answer(std::string_view uri) {
  if (uri.substr(0, kHostPrefix.size()) != kHostPrefix) return {404, "text/plain", {}, false};
  std::string_view path = uri.substr(kHostPrefix.size());
  path = path.substr(0, path.find_first_of("?#"));
  const pages::Page* page = pages::page_table().find(path);
  if (page == nullptr) return {404, "text/plain", {}, false};
  auto bytes = pages::decompress(*page);
  if (!bytes) return {500, "text/plain", {}, false};
  return {200, std::string(page->content_type), std::move(*bytes),
          page->content_type == "text/html"};
}

struct Scheme {
  std::string page_csp;
};

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scheme = *static_cast<const Scheme*>(data);
  auto reply = answer(webkit_uri_scheme_request_get_uri(request));
  auto body = std::make_unique<std::string>(std::move(reply.body));
  const auto size = static_cast<gint64>(body->size());
  const char* bytes_start = body->data();
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      bytes_start, static_cast<gsize>(size),
      [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      body.release()));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
  if (reply.html)
    soup_message_headers_append(headers, "Content-Security-Policy", scheme.page_csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::printf(
      "load-finished %lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stdout);
}

int run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webview <tavrin-app://localhost/index.html?...>\n");
    return 2;
  }
  platform::choose_renderer();
  const auto config = build_app_config(kBuildIdentity);
  if (!config) {
    std::fprintf(stderr, "bare_webview: %s\n", config.error().c_str());
    return 1;
  }
  gtk_init(nullptr, nullptr);
  Scheme scheme{config->page_csp};

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "tavrin-app");
  webkit_web_context_register_uri_scheme(context, "tavrin-app", &on_request, &scheme, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kBuildIdentity.product_name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const auto settings = platform::view_settings(user_agent(kBuildIdentity.version));
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings.get(), nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace
}  // namespace tavrin::bench

int main(int argc, char** argv) { return tavrin::bench::run(argc, argv); }
