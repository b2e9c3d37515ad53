/*
 * Encodes and decodes the messages between the program and its update helper. Writer builds a
 * message as the version line, the kind, one length-prefixed field per value and the end line.
 * read_message checks a text against the shapes the caller allows, and Parsed keeps each value at
 * its field's place in the shape until read_request or read_answer take them by name. The writers
 * emit fields in the order the tables list them, so a field added to one must go in the other at
 * the same place, or messages of that kind can be refused.
 */
#include "shell/linux/updater_protocol.h"

#include <algorithm>
#include <span>
#include <vector>

#include "util/utf8.h"

namespace tavrin::platform::updater_protocol {
namespace {

// Every form but kNotes refuses a NUL byte, and every form but kBytes must be valid UTF-8; kBytes
// carries values such as paths, which need not be UTF-8.
enum class Form {
  kBytes,  // anything but NUL: paths, addresses, keys, error texts
  kText,   // UTF-8 without NUL: shown to the user, or compared with what was
  kNotes,  // UTF-8, NUL included, as the manifest's JSON string may hold it
};

struct FieldRule {
  std::string_view name;
  bool required;
  Form form;
};

struct Shape {
  std::string_view kind;
  std::span<const FieldRule> fields;
};

// A field's place in these tables is its place in the message: read_message accepts fields only in
// this order, and Parsed indexes values by it.
constexpr FieldRule kCheckFields[] = {
    {"endpoint", true, Form::kBytes},   {"pubkey", true, Form::kBytes},
    {"identifier", true, Form::kBytes}, {"running_version", true, Form::kText},
    {"ca", false, Form::kBytes},
};
// Install is given back the release that check answered, in the same order.
constexpr FieldRule kInstallFields[] = {
    {"endpoint", true, Form::kBytes},   {"pubkey", true, Form::kBytes},
    {"identifier", true, Form::kBytes}, {"running_version", true, Form::kText},
    {"root", true, Form::kBytes},       {"program", true, Form::kBytes},
    {"version", true, Form::kText},     {"current_version", true, Form::kText},
    {"notes", false, Form::kNotes},     {"pub_date", false, Form::kText},
    {"url", true, Form::kText},         {"signature", true, Form::kText},
    {"ca", false, Form::kBytes},
};
// These six release fields, in this order, also close kInstallFields before its optional ca,
// because write_release writes them both for a release answer and for an install request.
constexpr FieldRule kReleaseFields[] = {
    {"version", true, Form::kText}, {"current_version", true, Form::kText},
    {"notes", false, Form::kNotes}, {"pub_date", false, Form::kText},
    {"url", true, Form::kText},     {"signature", true, Form::kText},
};
constexpr FieldRule kErrorFields[] = {{"error", true, Form::kBytes}};

constexpr std::string_view kCheck = "check";
constexpr std::string_view kInstall = "install";
constexpr std::string_view kUpToDate = "up-to-date";
constexpr std::string_view kRelease = "release";
constexpr std::string_view kInstalled = "installed";
constexpr std::string_view kError = "error";
constexpr std::string_view kEnd = "end";

// read_request accepts either request, while read_answer picks the list that matches the request
// it made, so an installed answer to a check is refused as unexpected.
constexpr Shape kRequests[] = {{kCheck, kCheckFields}, {kInstall, kInstallFields}};
constexpr Shape kCheckAnswers[] = {
    {kUpToDate, {}}, {kRelease, kReleaseFields}, {kError, kErrorFields}};
constexpr Shape kInstallAnswers[] = {{kInstalled, {}}, {kError, kErrorFields}};

// Each field is its name, a space, the value's length in decimal and a line break, then the value
// and one more break, so url with value ab becomes "url 2", a break, "ab", a break. The reader
// skips exactly that many bytes, so a value may itself hold line breaks.
class Writer {
 public:
  explicit Writer(std::string_view kind) {
    out_.append(kVersionLine).append("\n").append(kind).append("\n");
  }
  Writer& field(std::string_view name, std::string_view value) {
    out_.append(name).append(" ").append(std::to_string(value.size())).append("\n");
    out_.append(value).append("\n");
    return *this;
  }
  // An unset value writes nothing, which the reader accepts only for fields not marked required.
  Writer& optional_field(std::string_view name, const std::optional<std::string>& value) {
    return value ? field(name, *value) : *this;
  }
  std::string end() { return std::move(out_.append(kEnd).append("\n")); }

 private:
  std::string out_;
};

void write_release(Writer& w, const Release& r) {
  w.field("version", r.version)
      .field("current_version", r.current_version)
      .optional_field("notes", r.notes)
      .optional_field("pub_date", r.pub_date)
      .field("url", r.url)
      .field("signature", r.signature);
}

// A message read against its shape: the kind, and each field's value by its place in the shape.
struct Parsed {
  const Shape* shape = nullptr;
  std::vector<std::optional<std::string>> values;

  // The value is moved out, and the readers below take each field once. A field absent from the
  // message, or not in the shape, gives an empty string from take and nullopt from take_optional.
  std::string take(std::string_view name) { return take_optional(name).value_or(""); }
  std::optional<std::string> take_optional(std::string_view name) {
    for (std::size_t i = 0; i < shape->fields.size(); ++i)
      if (shape->fields[i].name == name) return std::move(values[i]);
    return std::nullopt;
  }
};

// The line at `pos` without its break; `pos` moves past the break.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  return line;
}

// Only plain decimal is accepted: empty text, more than ten digits, a leading zero (except "0"
// itself) or any other character is refused, so "12" gives 12 and "012" or "+12" gives none. A
// length too large for the message is caught later by the bounds check.
std::optional<std::size_t> length_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0'))
    return std::nullopt;
  std::size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

Result<void, std::string> check_form(const FieldRule& rule, std::string_view value) {
  const bool nul = value.find('\0') != std::string_view::npos;
  if (nul && rule.form != Form::kNotes)
    return unexpected("field \"" + std::string(rule.name) + "\" holds a NUL byte");
  if (rule.form != Form::kBytes && !is_valid_utf8(value))
    return unexpected("field \"" + std::string(rule.name) + "\" is not UTF-8");
  return Ok{};
}

// The fields from `from` up to `to` may all be left out.
Result<void, std::string> none_required(const Shape& shape, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; ++at)
    if (shape.fields[at].required)
      return unexpected("field \"" + std::string(shape.fields[at].name) + "\" is missing");
  return Ok{};
}

Result<Parsed, std::string> read_message(std::string_view text, std::span<const Shape> shapes) {
  if (text.size() > kMaxMessageBytes) return unexpected("the message is too long");
  std::size_t pos = 0;
  const auto version = next_line(text, pos);
  // A text with no line break yields no line at all, which also compares unequal and is refused
  // here.
  if (version != kVersionLine)
    return unexpected("the message does not start with \"tavrin-update 1\"");
  const auto kind = next_line(text, pos);
  if (!kind) return unexpected("the message has no kind");
  const auto shape =
      std::find_if(shapes.begin(), shapes.end(), [&](const Shape& s) { return s.kind == *kind; });
  if (shape == shapes.end()) return unexpected("unexpected message \"" + std::string(*kind) + "\"");
  // One slot per field of the chosen shape, each empty until that field is read.
  Parsed parsed{&*shape, std::vector<std::optional<std::string>>(shape->fields.size())};

  std::size_t next_field = 0;  // fields come in the shape's order, each at most once
  for (;;) {
    const auto line = next_line(text, pos);
    if (!line) return unexpected("the message has no end");
    if (*line == kEnd) break;
    const std::size_t space = line->find(' ');
    const std::string_view name = line->substr(0, space);
    const auto length =
        space == std::string_view::npos ? std::nullopt : length_of(line->substr(space + 1));
    if (!length) return unexpected("bad field line \"" + std::string(*line) + "\"");
    // The search runs forward from next_field only, so a field already read, or one listed before
    // the last field read, is never found. With the check shape, a second endpoint right after the
    // first searches from pubkey through ca and runs off the end.
    std::size_t at = next_field;
    while (at < shape->fields.size() && shape->fields[at].name != name) ++at;
    // Skipped fields are checked first, so a skipped required one is reported as missing even when
    // the search then finds nothing. In the example above, the message is refused because pubkey
    // is missing, not because endpoint repeats.
    if (auto ok = none_required(*shape, next_field, at); !ok) return unexpected(ok.error());
    if (at == shape->fields.size())
      return unexpected("field \"" + std::string(name) + "\" is unknown, repeated or out of order");
    // The value needs its length in bytes plus one line break still left in the text. At pos 20 of
    // a 25-byte text, length 4 fits with text[24] as the break, while length 5 leaves no room for
    // it. The first test runs first so that the subtraction cannot wrap.
    if (*length > text.size() - pos || text.size() - pos - *length < 1 ||
        text[pos + *length] != '\n')
      return unexpected("field \"" + std::string(name) + "\" is cut short");
    const std::string_view value = text.substr(pos, *length);
    if (auto ok = check_form(shape->fields[at], value); !ok) return unexpected(ok.error());
    parsed.values[at] = std::string(value);
    pos += *length + 1;
    next_field = at + 1;
  }
  // Required fields after the last one read must be present too.
  if (auto ok = none_required(*shape, next_field, shape->fields.size()); !ok)
    return unexpected(ok.error());
  // Anything after the end line, even a lone break, is refused.
  if (pos != text.size()) return unexpected("the message goes on after its end");
  return parsed;
}

Release read_release(Parsed& p) {
  Release r;
  r.version = p.take("version");
  r.current_version = p.take("current_version");
  r.notes = p.take_optional("notes");
  r.pub_date = p.take_optional("pub_date");
  r.url = p.take("url");
  r.signature = p.take("signature");
  return r;
}

}  // namespace

std::string write_request(const Request& request) {
  const bool install = request.kind == Request::Kind::kInstall;
  Writer w(install ? kInstall : kCheck);
  w.field("endpoint", request.settings.endpoint)
      .field("pubkey", request.settings.pubkey)
      .field("identifier", request.settings.identifier)
      .field("running_version", request.running_version);
  if (install) {
    w.field("root", request.target.root.string()).field("program", request.target.program.string());
    write_release(w, request.release);
  }
  w.optional_field("ca", request.extra_ca_file);
  return w.end();
}

Result<Request, std::string> read_request(std::string_view text) {
  auto p = read_message(text, kRequests);
  if (!p) return unexpected(p.error());
  Request r;
  // Only the two request shapes can have matched, so any kind but install is a check.
  r.kind = p->shape->kind == kInstall ? Request::Kind::kInstall : Request::Kind::kCheck;
  r.settings = {p->take("endpoint"), p->take("pubkey"), p->take("identifier")};
  r.running_version = p->take("running_version");
  if (r.kind == Request::Kind::kInstall) {
    r.target = {p->take("root"), p->take("program")};
    r.release = read_release(*p);
  }
  r.extra_ca_file = p->take_optional("ca");
  return r;
}

std::string write_answer(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::kUpToDate:
      return Writer(kUpToDate).end();
    case Answer::Kind::kRelease: {
      Writer w(kRelease);
      write_release(w, answer.release);
      return w.end();
    }
    case Answer::Kind::kInstalled:
      return Writer(kInstalled).end();
    case Answer::Kind::kError:
      break;
  }
  // Reached for kError, and also for any value outside the listed kinds, so every answer written
  // has a kind the reader knows.
  return Writer(kError).field("error", answer.error).end();
}

Result<Answer, std::string> read_answer(std::string_view text, Request::Kind asked) {
  const bool check = asked == Request::Kind::kCheck;
  auto p = read_message(text, check ? std::span<const Shape>(kCheckAnswers)
                                    : std::span<const Shape>(kInstallAnswers));
  if (!p) return unexpected(p.error());
  Answer a;
  const std::string_view kind = p->shape->kind;
  // An error answer keeps Answer's default kind, kError; only the other kinds set it.
  if (kind == kError) {
    a.error = p->take("error");
  } else if (kind == kRelease) {
    a.kind = Answer::Kind::kRelease;
    a.release = read_release(*p);
  } else {
    a.kind = kind == kUpToDate ? Answer::Kind::kUpToDate : Answer::Kind::kInstalled;
  }
  return a;
}

}  // namespace tavrin::platform::updater_protocol
