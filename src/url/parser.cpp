// The basic URL parser: one pass over the input as the URL Standard's state machine, without
// state override (no setters).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "url/byte_set.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "util/utf8.h"

namespace tavrin::url {

namespace {

constexpr char kNoScheme[] = "invalid URL: no scheme and no usable base";
constexpr char kMissingHost[] = "invalid URL: missing host";
constexpr char kBadPort[] = "invalid URL: bad port";
constexpr char kPortRange[] = "invalid URL: port out of range";

enum class State {
  kSchemeStart,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

bool is_file(std::string_view scheme) { return scheme == "file"; }

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Each byte a scheme is made of as the scheme keeps it, lower-case; zero for every other byte.
constexpr std::array<char, 256> kSchemeBytes = [] {
  std::array<char, 256> bytes{};
  for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789+-."))
    bytes[static_cast<unsigned char>(c)] = c;
  for (int c = 'A'; c <= 'Z'; ++c) bytes[c] = static_cast<char>(c + ('a' - 'A'));
  return bytes;
}();
// Bytes after which a run of the state machine stops; the special sets also stop at a backslash.
constexpr ByteSet kAuthorityStops = byte_set("@/?#");
constexpr ByteSet kHostStops = byte_set(":/?#[]");
constexpr ByteSet kSpecialAuthorityStops = with(kAuthorityStops, "\\");
constexpr ByteSet kSpecialHostStops = with(kHostStops, "\\");

// Runs of the components that are copied and encoded in one pass, and what ends each.
constexpr RunRoles kPathRun = run_roles(kPathBytes, "/?#");
constexpr RunRoles kSpecialPathRun = run_roles(kPathBytes, "/\\?#");
constexpr RunRoles kOpaquePathRun = run_roles(kC0ControlBytes, "?# ");
constexpr RunRoles kQueryRun = run_roles(kQueryBytes, "#");
constexpr RunRoles kSpecialQueryRun = run_roles(kSpecialQueryBytes, "#");
constexpr RunRoles kFragmentRun = run_roles(kFragmentBytes, "");

// Where the host of a plain authority ends, and what may follow the authority.
constexpr ByteSet kPlainHostStops = byte_set(":/?#[]\\@");
constexpr ByteSet kPathStartStops = byte_set("/?#");
constexpr ByteSet kFileHostStops = byte_set("/\\?#");
constexpr ByteSet kSchemeStops = [] {
  ByteSet stops{};
  for (int b = 0; b < 256; ++b) stops[b] = kSchemeBytes[b] == 0;
  return stops;
}();
constexpr ByteSet kNonDigits = complement(byte_set("0123456789"));

constexpr ByteSet kTabNewlineOrNonAscii = [] {
  ByteSet set = byte_set("\t\n\r");
  for (int b = 0x80; b < 0x100; ++b) set[b] = true;
  return set;
}();

// Whether s may hold a tab, a newline or a byte above 0x7F: never false when it does. Eight bytes
// a step without an early exit, as almost no address does; a byte below 0x0E or above 0x7F sets
// the top bit of its lane in (w - 0x0E...) | w, and a borrow only carries out of such a byte.
bool may_need_preprocessing(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kTops = kOnes * 0x80;
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, sizeof w);
    seen |= (w - kOnes * 0x0E) | w;
  }
  if ((seen & kTops) != 0) return true;
  return find_first(s, kTabNewlineOrNonAscii, i) != s.size();
}

// Leading and trailing C0 controls and spaces go, and every tab and newline; bytes that are not
// UTF-8 become U+FFFD. The result is a view of raw, or of storage when anything had to change.
std::string_view preprocess(std::string_view raw, std::string& storage) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  if (!may_need_preprocessing(raw) || find_first(raw, kTabNewlineOrNonAscii) == raw.size())
    return raw;
  storage = utf8_with_replacement(raw);
  std::erase_if(storage, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return storage;
}

}  // namespace

class Parser {
 public:
  // Builds the URL in `url`, which the caller returns without a move.
  Parser(std::string_view input, const Url* base, Url& url)
      : input_(preprocess(input, storage_)), base_(base), url_(url) {}

  // The error text on failure, valid while the parser lives.
  const char* run() {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (p_ = 0;; ++p_) {
      const int c = p_ < n ? static_cast<unsigned char>(input_[p_]) : kEof;
      if (const char* error = step(c)) return error;
      if (p_ >= n) break;
    }
    return nullptr;
  }

 private:
  // One run of the state machine at the current code point; an error text on failure.
  const char* step(int c) {
    switch (state_) {
      case State::kSchemeStart:
        return scheme_start(c);
      case State::kNoScheme:
        return no_scheme(c);
      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with("/")) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::kRelative;
          --p_;
        }
        return nullptr;
      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p_;
        }
        return nullptr;
      case State::kRelative:
        return relative(c);
      case State::kRelativeSlash:
        return relative_slash(c);
      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with("/")) {
          ++p_;
        } else {
          --p_;
        }
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        return nullptr;
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p_;
        }
        return nullptr;
      case State::kAuthority:
        return authority(c);
      case State::kHost:
        return host(c);
      case State::kPort:
        return port(c);
      case State::kFile:
        return file(c);
      case State::kFileSlash:
        return file_slash(c);
      case State::kFileHost:
        return file_host(c);
      case State::kPathStart:
        return path_start(c);
      case State::kPath:
        return path(c);
      case State::kOpaquePath:
        return opaque_path(c);
      case State::kQuery:
        return query(c);
      case State::kFragment:
        return fragment(c);
    }
    return nullptr;
  }

  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next <= input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  bool remaining_starts_with(std::string_view s) const { return remaining().starts_with(s); }
  std::string_view rest_from_pointer() const {
    const auto at = static_cast<std::size_t>(p_);
    return at <= input_.size() ? std::string_view(input_).substr(at) : std::string_view();
  }

  // Where the run that starts with the current code point (taken whatever it is) and goes on
  // through no byte of `stops` ends.
  std::size_t run_end(const ByteSet& stops) const {
    return find_first(input_, stops, static_cast<std::size_t>(p_) + 1);
  }
  // The same, where a special URL also stops at a backslash (`special_stops`).
  std::size_t run_end(const ByteSet& stops, const ByteSet& special_stops) const {
    return run_end(special() ? special_stops : stops);
  }
  // The next code point, at which the state goes on.
  int advance() {
    ++p_;
    return p_ < static_cast<std::ptrdiff_t>(input_.size()) ? static_cast<unsigned char>(input_[p_])
                                                           : kEof;
  }

  // Appends the run from the current position, encoded, up to the next stop of roles, at which
  // the state goes on.
  void append_component_run(std::string& out, const RunRoles& roles) {
    p_ = static_cast<std::ptrdiff_t>(append_run(out, input_, static_cast<std::size_t>(p_), roles)) -
         1;
  }
  // The run from the current position to `end`, after which the state goes on at `end`.
  std::string_view take_run(std::size_t end) {
    const auto at = static_cast<std::size_t>(p_);
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
    return std::string_view(input_).substr(at, end - at);
  }

  bool special() const { return url_.special_; }
  bool is_separator(int c) const { return c == '/' || (special() && c == '\\'); }

  const char* scheme_start(int c) {
    // Lower-cased as it is read; schemes are short, so a byte at a time.
    char scheme[16];
    std::size_t end = 0;
    if (is_alpha(c)) {
      while (end < input_.size() && end < sizeof scheme) {
        const char b = kSchemeBytes[static_cast<unsigned char>(input_[end])];
        if (b == 0) break;
        scheme[end++] = b;
      }
      if (end == sizeof scheme) end = find_first(input_, kSchemeStops);
    }
    if (end == 0 || end == input_.size() || input_[end] != ':') {
      state_ = State::kNoScheme;
      p_ = -1;
      return nullptr;
    }
    if (end <= sizeof scheme) {
      url_.scheme_.assign(scheme, end);
    } else {
      url_.scheme_.resize(end);
      std::transform(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(end),
                     url_.scheme_.begin(), lower);
    }
    p_ = static_cast<std::ptrdiff_t>(end);
    return scheme_ends();
  }

  // At the ":" that ends the scheme.
  const char* scheme_ends() {
    url_.special_ = is_special_scheme(url_.scheme_);
    if (is_file(url_.scheme_)) {
      state_ = State::kFile;
    } else if (remaining_starts_with("//")) {
      // Both slashes lead to the authority, in a special URL with or without a base of the same
      // scheme as in any other.
      return plain_authority();
    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (remaining_starts_with("/")) {
      state_ = State::kPathOrAuthority;
      ++p_;
    } else {
      url_.opaque_path_ = true;
      url_.path_.clear();
      state_ = State::kOpaquePath;
    }
    return nullptr;
  }

  // At the ":" before "//" in a URL other than a file URL. An authority without userinfo or
  // brackets, as most are, is read here in one pass: its host text and port are what the
  // authority, host and port states would find, and the path start state goes on after them.
  // Anything else is left to those states.
  const char* plain_authority() {
    const std::size_t start = static_cast<std::size_t>(p_) + 3;
    const std::size_t host_end = find_first(input_, kPlainHostStops, start);
    std::size_t end = host_end;
    if (end < input_.size() && input_[end] == ':') end = find_first(input_, kNonDigits, end + 1);
    if (host_end == start || (end < input_.size() && !contains(kPathStartStops, input_[end]))) {
      p_ += 2;
      state_ = special() ? State::kSpecialAuthorityIgnoreSlashes : State::kAuthority;
      return nullptr;
    }
    if (const char* e = set_host(input_.substr(start, host_end - start), !special())) return e;
    if (host_end + 1 < end) {
      port_digits_ = input_.substr(host_end + 1, end - host_end - 1);
      if (const char* e = set_port()) return e;
    }
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
    state_ = State::kPathStart;
    return path_start(advance());
  }

  const char* no_scheme(int c) {
    if (!base_ || (base_->opaque_path_ && c != '#')) return kNoScheme;
    if (base_->opaque_path_ && c == '#') {
      url_.scheme_ = base_->scheme_;
      url_.special_ = base_->special_;
      url_.path_ = base_->path_;
      url_.opaque_path_ = true;
      url_.query_ = base_->query_;
      url_.fragment_ = std::string();
      state_ = State::kFragment;
    } else if (!is_file(base_->scheme_)) {
      state_ = State::kRelative;
      --p_;
    } else {
      state_ = State::kFile;
      --p_;
    }
    return nullptr;
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.port_ = base_->port_;
  }

  const char* relative(int c) {
    url_.scheme_ = base_->scheme_;
    url_.special_ = base_->special_;
    if (c == '/' || (special() && c == '\\')) {
      state_ = State::kRelativeSlash;
      return nullptr;
    }
    copy_authority_from_base();
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      url_.query_ = std::string();
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::kFragment;
    } else if (c != kEof) {
      url_.query_.reset();
      shorten_path();
      state_ = State::kPath;
      --p_;
    }
    return nullptr;
  }

  const char* relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::kAuthority;
    } else {
      copy_authority_from_base();
      state_ = State::kPath;
      --p_;
    }
    return nullptr;
  }

  // The authority's text since its start or its last "@", which the host state takes over.
  std::string_view buffered() const {
    return input_.substr(buffer_start_, static_cast<std::size_t>(p_) - buffer_start_);
  }

  const char* authority(int c) {
    if (!authority_started_) {
      authority_started_ = true;
      buffer_start_ = static_cast<std::size_t>(p_);
    }
    if (c == '@') {
      add_userinfo(buffered());
      buffer_start_ = static_cast<std::size_t>(p_) + 1;
    } else if (c == kEof || c == '?' || c == '#' || is_separator(c)) {
      if (at_sign_seen_ && buffered().empty()) return kMissingHost;
      p_ = static_cast<std::ptrdiff_t>(buffer_start_) - 1;
      state_ = State::kHost;
    } else {
      take_run(run_end(kAuthorityStops, kSpecialAuthorityStops));
    }
    return nullptr;
  }

  // The text before an "@": user name, then after its first ":" the password. An "@" before it
  // belongs to the same userinfo, as "%40".
  void add_userinfo(std::string_view text) {
    if (at_sign_seen_) (password_token_seen_ ? url_.password_ : url_.username_) += "%40";
    at_sign_seen_ = true;
    if (!password_token_seen_) {
      const std::size_t colon = text.find(':');
      percent_encode_append(url_.username_, text.substr(0, colon), EncodeSet::kUserinfo);
      if (colon == std::string_view::npos) return;
      password_token_seen_ = true;
      text.remove_prefix(colon + 1);
    }
    percent_encode_append(url_.password_, text, EncodeSet::kUserinfo);
  }

  const char* set_host(std::string_view text, bool opaque) {
    const auto kind = parse_host(text, opaque, url_.host_.emplace());
    if (!kind) return kind.error();
    url_.host_kind_ = *kind;
    return nullptr;
  }

  const char* host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffered().empty()) return kMissingHost;
      if (const char* e = set_host(buffered(), !special())) return e;
      state_ = State::kPort;
    } else if (c == kEof || c == '?' || c == '#' || is_separator(c)) {
      if (special() && buffered().empty()) return kMissingHost;
      if (buffered().empty()) {
        url_.host_ = std::string();
        url_.host_kind_ = HostKind::kEmpty;
      } else if (const char* e = set_host(buffered(), !special())) {
        return e;
      }
      --p_;
      state_ = State::kPathStart;
    } else if (c == '[' || c == ']') {
      inside_brackets_ = c == '[';
    } else {
      take_run(run_end(kHostStops, kSpecialHostStops));
    }
    return nullptr;
  }

  const char* port(int c) {
    if (is_digit(c)) {
      port_digits_ = take_run(find_first(input_, kNonDigits, static_cast<std::size_t>(p_)));
      return nullptr;
    }
    if (c == kEof || c == '?' || c == '#' || is_separator(c)) {
      if (!port_digits_.empty())
        if (const char* e = set_port()) return e;
      state_ = State::kPathStart;
      --p_;
      return nullptr;
    }
    return kBadPort;
  }

  // The port of port_digits_, none when it is the scheme's default.
  const char* set_port() {
    unsigned long value = 0;
    for (const char d : port_digits_) {
      value = value * 10 + static_cast<unsigned long>(d - '0');
      if (value > 65535) return kPortRange;
    }
    const auto port = static_cast<std::uint16_t>(value);
    const auto def = default_port(url_.scheme_);
    if (def && *def == port) {
      url_.port_.reset();
    } else {
      url_.port_ = port;
    }
    return nullptr;
  }

  const char* file(int c) {
    url_.scheme_ = "file";
    url_.special_ = true;
    url_.host_ = std::string();
    url_.host_kind_ = HostKind::kEmpty;
    if (c == '/' || c == '\\') {
      state_ = State::kFileSlash;
    } else if (base_ && is_file(base_->scheme_)) {
      url_.host_ = base_->host_;
      url_.host_kind_ = base_->host_kind_;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        url_.query_.reset();
        if (!starts_with_windows_drive_letter(rest_from_pointer())) {
          shorten_path();
        } else {
          url_.path_.clear();
        }
        state_ = State::kPath;
        --p_;
      }
    } else {
      state_ = State::kPath;
      --p_;
    }
    return nullptr;
  }

  const char* file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::kFileHost;
      return nullptr;
    }
    if (base_ && is_file(base_->scheme_)) {
      url_.host_ = base_->host_;
      url_.host_kind_ = base_->host_kind_;
      const std::string_view first = first_segment(base_->path_);
      if (!starts_with_windows_drive_letter(rest_from_pointer()) && base_->path_.size() > 0 &&
          is_normalized_windows_drive_letter(first)) {
        url_.path_ += '/';
        url_.path_ += first;
      }
    }
    state_ = State::kPath;
    --p_;
    return nullptr;
  }

  const char* file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += take_run(run_end(kFileHostStops));
      return nullptr;
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      // The buffer stays: the path state takes it as the first segment.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      url_.host_ = std::string();
      url_.host_kind_ = HostKind::kEmpty;
      state_ = State::kPathStart;
    } else {
      if (const char* e = set_host(buffer_, false)) return e;
      buffer_.clear();
      if (*url_.host_ == "localhost") {
        url_.host_ = std::string();
        url_.host_kind_ = HostKind::kEmpty;
      }
      state_ = State::kPathStart;
    }
    return nullptr;
  }

  // The states from here on pass to the next one directly, so that the rest of an address is
  // read in one call.
  const char* path_start(int c) {
    if (special()) {
      state_ = State::kPath;
      return path(c != '/' && c != '\\' ? c : advance());
    }
    if (c == '?') return start_query();
    if (c == '#') return start_fragment();
    if (c != kEof) {
      state_ = State::kPath;
      return path(c != '/' ? c : advance());
    }
    return nullptr;
  }

  const char* start_query() {
    url_.query_ = std::string();
    state_ = State::kQuery;
    return query(advance());
  }

  const char* start_fragment() {
    url_.fragment_ = std::string();
    state_ = State::kFragment;
    return fragment(advance());
  }

  // The segment being read goes straight into the path, after its "/"; a drive letter that the
  // file host state left in the buffer starts it.
  void open_segment() {
    if (segment_open_) return;
    segment_open_ = true;
    url_.path_ += '/';
    segment_at_ = url_.path_.size();
    url_.path_ += buffer_;
    buffer_.clear();
  }

  const char* path(int c) {
    for (;; c = advance()) {
      if (c != kEof && !is_separator(c) && c != '?' && c != '#') {
        open_segment();
        append_component_run(url_.path_, special() ? kSpecialPathRun : kPathRun);
        continue;
      }
      open_segment();
      segment_open_ = false;
      const bool slash = is_separator(c);
      std::string& path = url_.path_;
      const std::string_view segment = std::string_view(path).substr(segment_at_);
      if (is_double_dot(segment)) {
        path.resize(segment_at_ - 1);
        shorten_path();
        if (!slash) path += '/';
      } else if (is_single_dot(segment)) {
        path.resize(segment_at_ - 1);
        if (!slash) path += '/';
      } else if (segment_at_ == 1 && is_file(url_.scheme_) && is_windows_drive_letter(segment)) {
        path[segment_at_ + 1] = ':';
      }
      if (c == '?') return start_query();
      if (c == '#') return start_fragment();
      if (c == kEof) return nullptr;
    }
  }

  const char* opaque_path(int c) {
    if (c == '?') {
      url_.query_ = std::string();
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::kFragment;
    } else if (c == ' ') {
      // A space before "?" or "#" would otherwise end the path and be lost on reparse.
      if (remaining_starts_with("?") || remaining_starts_with("#")) {
        url_.path_ += "%20";
      } else {
        url_.path_ += ' ';
      }
    } else if (c != kEof) {
      append_component_run(url_.path_, kOpaquePathRun);
    }
    return nullptr;
  }

  const char* query(int c) {
    if (c != kEof && c != '#') {
      append_component_run(*url_.query_, special() ? kSpecialQueryRun : kQueryRun);
      c = advance();
    }
    return c == '#' ? start_fragment() : nullptr;
  }

  const char* fragment(int c) {
    if (c != kEof) {
      append_component_run(*url_.fragment_, kFragmentRun);
      advance();
    }
    return nullptr;
  }

  static std::string_view first_segment(std::string_view path) {
    if (path.empty()) return {};
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
  }

  // Removes the last path segment, except a file URL's lone drive letter.
  void shorten_path() {
    std::string& path = url_.path_;
    if (is_file(url_.scheme_) && path.size() == 3 && path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(first_segment(path))) {
      return;
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }

  std::string storage_;  // the input, when preprocessing changed it
  const std::string_view input_;
  const Url* base_;
  Url& url_;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  std::string_view port_digits_;
  std::ptrdiff_t p_ = 0;
  std::size_t buffer_start_ = 0;
  std::size_t segment_at_ = 0;
  bool segment_open_ = false;
  bool authority_started_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url, std::string> parse(std::string_view input, const Url* base) {
  Result<Url, std::string> result{std::in_place};
  Parser parser(input, base, *result);
  if (const char* error = parser.run()) result = unexpected(error);
  return result;
}

}  // namespace tavrin::url
