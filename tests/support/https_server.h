// A small HTTPS server for tests: 127.0.0.1 on a free port, a throwaway self-signed certificate
// made with `openssl` when it starts (valid for 127.0.0.1 and the given host names), fixed
// answers per request target, and a log of the requests it got. Trust `certificate_file()` in
// the client under test; nothing else trusts it.
//
// Header-only so that any test binary can use it without a build change. Failures to start
// throw std::runtime_error, which gtest reports as a failed test.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tavrin::test {

// The canned answer for one route. handle copies it for each request, writes the headers in the
// given order, and appends the body unless the method is HEAD.
struct HttpResponse {
  int status = 200;
  // The Content-Length check ignores case, so a header given as "content-length" also stops the
  // automatic one.
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added if absent
  std::string body;
  // How long the server works on it before it answers (a report being made); a server that
  // stops answers nothing more.
  std::chrono::milliseconds delay{0};
};

// Filled by read_request. Header names keep the case they were sent with, and values lose only
// leading spaces and tabs. The body is everything read after the head, so it can be longer than
// Content-Length if the client sent more in the same reads.
struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Serves each accepted connection on its own worker thread. A connection goes through a TLS
// handshake, one request and one answer, then `Connection: close`. routes_, log_ and workers_ are
// shared between the test thread and the workers under mutex_. cancel_ is passed to every blocking
// accept, handshake, read and write, so stop can interrupt them all.
class HttpsServer {
 public:
  struct Options {
    // Names the certificate covers besides 127.0.0.1, for clients that map them to the server.
    std::vector<std::string> host_names{"localhost"};
  };

  HttpsServer() : HttpsServer(Options{}) {}
  // The order matters. make_certificate fills cert_, which every worker uses, and listen sets
  // port_. Both finish before the accept thread exists, so no connection is handled half set up.
  explicit HttpsServer(Options options) {
    make_certificate(options.host_names);
    listen();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  // stop joins every thread before the folder is removed, so no handshake is still using the
  // certificate. The error_code overload keeps a failed removal from throwing out of the
  // destructor.
  ~HttpsServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The answer to requests for `target` (exact, else the same path without its query). Every
  // other target gets 404.
  void serve(std::string target, HttpResponse response) {
    // Workers read routes_ in answer_for at the same time. answer_for copies the entry, so a
    // change here affects only later requests.
    const std::lock_guard lock(mutex_);
    // Serving the same target again replaces the earlier answer.
    routes_[std::move(target)] = std::move(response);
  }

  std::uint16_t port() const { return port_; }
  // Always the IP address, which the certificate always lists as a subjectAltName.
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view target) const { return origin() + std::string(target); }
  const std::filesystem::path& certificate_file() const { return cert_file_; }

  // A copy taken under the lock. A request is logged once its head and body are read, before its
  // delay, so a request still waiting for its answer already shows up here.
  std::vector<HttpRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return log_;
  }

  // Ends the listener and every open connection; the port refuses connections afterwards.
  void stop() {
    // exchange lets only the first caller continue, so the destructor's call after an explicit
    // stop does nothing.
    if (stopped_.exchange(true)) return;
    {
      // Notifying under the lock means a worker cannot miss the wakeup between checking stopped_
      // and starting to wait in handle.
      const std::lock_guard lock(mutex_);
      stopping_.notify_all();
    }
    // Cancelling makes the pending g_socket_accept fail, and also any handshake, read or write in
    // the workers.
    g_cancellable_cancel(cancel_.get());
    // The accept thread is joined first so no worker can be added after workers_ is swapped out
    // below.
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> workers;
    {
      const std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    // The join happens outside the lock, because workers take mutex_ in answer_for and when
    // logging, and joining under it could deadlock.
    for (auto& t : workers) t.join();
    if (socket_) g_socket_close(socket_.get(), nullptr);
  }

 private:
  // The deleter for Ref. A Ref owns one GObject reference and tolerates null.
  struct Unref {
    void operator()(gpointer p) const {
      if (p) g_object_unref(p);
    }
  };
  template <class T>
  using Ref = std::unique_ptr<T, Unref>;

  struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
  };
  // Frees the error in every case. The returned std::string is built from the message before
  // `owned` is destroyed, so the text stays valid.
  static std::string take(GError* e) {
    const std::unique_ptr<GError, ErrorFree> owned(e);
    return e ? e->message : "unknown error";
  }

  void make_certificate(const std::vector<std::string>& names) {
    gchar* openssl = g_find_program_in_path("openssl");
    if (!openssl) throw std::runtime_error("https test server: openssl is not installed");
    const std::string program = openssl;
    g_free(openssl);
    gchar* dir = g_dir_make_tmp("tavrin-https-XXXXXX", nullptr);
    if (!dir) throw std::runtime_error("https test server: no temporary folder");
    dir_ = dir;
    g_free(dir);
    cert_file_ = dir_ / "cert.pem";
    const std::string key_file = (dir_ / "key.pem").string();
    std::string san = "subjectAltName=IP:127.0.0.1";
    for (const auto& n : names) san += ",DNS:" + n;
    const std::string subject = "/CN=" + (names.empty() ? std::string("127.0.0.1") : names[0]);
    std::vector<std::string> args = {program,
                                     "req",
                                     "-x509",
                                     "-newkey",
                                     "ec",
                                     "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1",
                                     "-nodes",
                                     "-days",
                                     "2",
                                     "-subj",
                                     subject,
                                     "-addext",
                                     san,
                                     "-keyout",
                                     key_file,
                                     "-out",
                                     cert_file_.string()};
    // g_spawn_sync takes a null-terminated array of non-const char pointers. They point into
    // `args`, which must outlive the call.
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* err_out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // No PATH search flag is needed, because `program` is the full path found above. stdout is
    // discarded and stderr is captured for the error text.
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                  nullptr, nullptr, nullptr, &err_out, &status, &error);
    const std::string stderr_text = err_out ? err_out : "";
    g_free(err_out);
    // `ran` only says whether the process could be started. The wait status check below catches a
    // non-zero exit and attaches openssl's stderr.
    if (!ran) throw std::runtime_error("https test server: openssl: " + take(error));
    if (!g_spawn_check_wait_status(status, &error))
      throw std::runtime_error("https test server: openssl failed: " + take(error) + "\n" +
                               stderr_text);
    // Without a TLS backend, g_tls_server_connection_new could not work, so the server fails here
    // with a clear message.
    if (!g_tls_backend_supports_tls(g_tls_backend_get_default()))
      throw std::runtime_error("https test server: GIO has no TLS backend (glib-networking)");
    GTlsCertificate* cert =
        g_tls_certificate_new_from_files(cert_file_.c_str(), key_file.c_str(), &error);
    if (!cert) throw std::runtime_error("https test server: certificate: " + take(error));
    cert_.reset(cert);
  }

  // Binds to the IPv4 loopback address on port 0 so the system picks a free port, then reads the
  // chosen port back from the socket's local address.
  void listen() {
    GError* error = nullptr;
    socket_.reset(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    if (!socket_) throw std::runtime_error("https test server: socket: " + take(error));
    const Ref<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    const Ref<GSocketAddress> any_port(g_inet_socket_address_new(loopback.get(), 0));
    if (!g_socket_bind(socket_.get(), any_port.get(), TRUE, &error) ||
        !g_socket_listen(socket_.get(), &error))
      throw std::runtime_error("https test server: listen: " + take(error));
    const Ref<GSocketAddress> bound(g_socket_get_local_address(socket_.get(), &error));
    if (!bound) throw std::runtime_error("https test server: address: " + take(error));
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
  }

  // A failed accept that was not caused by cancellation is retried, and its error is ignored. The
  // 30-second timeout keeps a stalled client from blocking its worker indefinitely.
  void accept_loop() {
    for (;;) {
      GSocket* client = g_socket_accept(socket_.get(), cancel_.get(), nullptr);
      if (!client) {
        if (g_cancellable_is_cancelled(cancel_.get())) return;
        continue;
      }
      g_socket_set_timeout(client, 30);
      const std::lock_guard lock(mutex_);
      // The raw socket passes into a Ref inside the worker, so the worker owns it and unrefs it
      // when handle returns.
      workers_.emplace_back([this, client] { handle(Ref<GSocket>(client)); });
    }
  }

  // Statuses missing from the table still give a well-formed status line, e.g. 418 becomes
  // "HTTP/1.1 418 Status".
  static const char* reason(int status) {
    static const std::map<int, const char*> reasons = {
        {200, "OK"},          {204, "No Content"},         {301, "Moved Permanently"},
        {302, "Found"},       {304, "Not Modified"},       {400, "Bad Request"},
        {403, "Forbidden"},   {404, "Not Found"},          {500, "Internal Server Error"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}};
    const auto it = reasons.find(status);
    return it == reasons.end() ? "Status" : it->second;
  }

  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
    return s;
  }

  // Reads one request head (and a Content-Length body); false when the client went away.
  bool read_request(GInputStream* in, HttpRequest& req) {
    std::string data;
    size_t head_end = std::string::npos;
    char buf[4096];
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > 64 * 1024) return false;
      const gssize n = g_input_stream_read(in, buf, sizeof buf, cancel_.get(), nullptr);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    // head_end is where the blank-line terminator starts, so the head excludes it.
    std::string_view head(data.data(), head_end);
    const size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t content_length = 0;
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
      const size_t e = rest.find("\r\n");
      const std::string_view line = rest.substr(0, e);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string value(line.substr(colon + 1));
        value.erase(0, value.find_first_not_of(" \t"));
        if (lower(name) == "content-length")
          content_length = static_cast<size_t>(g_ascii_strtoull(value.c_str(), nullptr, 10));
        req.headers.emplace_back(std::move(name), std::move(value));
      }
      if (e == std::string_view::npos) break;
      rest.remove_prefix(e + 2);
    }
    // Bytes that came in after the terminator in the same reads are the start of the body.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < content_length) {
      const gssize n = g_input_stream_read(in, buf, sizeof buf, cancel_.get(), nullptr);
      if (n <= 0) return false;
      req.body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Tries the exact target first, then the path before '?'. With serve("/r", ...), a request for
  // "/r?x=1" gets the "/r" answer. A target without '?' repeats the same lookup, because find
  // returns npos and substr keeps the whole string.
  HttpResponse answer_for(const std::string& target) {
    const std::lock_guard lock(mutex_);
    auto it = routes_.find(target);
    if (it == routes_.end()) it = routes_.find(target.substr(0, target.find('?')));
    if (it != routes_.end()) return it->second;
    return HttpResponse{404, {{"Content-Type", "text/plain"}}, "not found\n"};
  }

  void handle(Ref<GSocket> client) {
    const Ref<GSocketConnection> plain(g_socket_connection_factory_create_connection(client.get()));
    GError* error = nullptr;
    const Ref<GIOStream> tls(
        g_tls_server_connection_new(G_IO_STREAM(plain.get()), cert_.get(), &error));
    // take frees the error, and the connection is dropped without an answer or a log entry.
    if (!tls) return (void)take(error);
    if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), cancel_.get(), &error))
      return (void)take(error);  // e.g. a client that does not trust the certificate

    HttpRequest req;
    if (!read_request(g_io_stream_get_input_stream(tls.get()), req)) return;
    const HttpResponse res = answer_for(req.target);
    {
      std::unique_lock lock(mutex_);
      log_.push_back(req);
      // wait_for returns true only when stop ran before the delay passed. The worker then returns
      // without writing, so the client sees the connection close. With a zero delay, the predicate
      // is checked once.
      if (stopping_.wait_for(lock, res.delay, [this] { return stopped_.load(); })) return;
    }
    // For example, status 204 gives "HTTP/1.1 204 No Content\r\n".
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : res.headers) {
      has_length = has_length || lower(name) == "content-length";
      out += name + ": " + value + "\r\n";
    }
    // The length is that of the body even for HEAD, so a HEAD answer announces the length without
    // sending the body.
    if (!has_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (req.method != "HEAD") out += res.body;
    GOutputStream* o = g_io_stream_get_output_stream(tls.get());
    // The stream is closed cleanly only after a complete write. Otherwise the Ref destructors drop
    // the connection.
    if (g_output_stream_write_all(o, out.data(), out.size(), nullptr, cancel_.get(), nullptr))
      g_io_stream_close(tls.get(), cancel_.get(), nullptr);
  }

  // The temporary folder holding the key and certificate; the destructor removes it.
  std::filesystem::path dir_;
  std::filesystem::path cert_file_;
  Ref<GTlsCertificate> cert_;
  Ref<GSocket> socket_;
  // Created during member initialization, before listen or the accept thread could use it.
  Ref<GCancellable> cancel_{g_cancellable_new()};
  std::uint16_t port_ = 0;
  std::thread accept_thread_;
  // Atomic because stop sets it outside the lock and the wait predicate in handle reads it.
  std::atomic<bool> stopped_{false};
  // Mutable so the const requests() can lock it. It guards routes_, log_, workers_ and the waits
  // on stopping_.
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  std::map<std::string, HttpResponse> routes_;
  std::vector<HttpRequest> log_;
  std::vector<std::thread> workers_;
};

}  // namespace tavrin::test
