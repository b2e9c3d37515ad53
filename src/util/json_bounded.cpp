/*
 * Parses JSON through nlohmann's SAX interface with a builder that assembles the value itself, so
 * it can stop at the first repeated member name or at excess nesting. A callback that returns
 * false stops sax_parse; the builder records the reason, and parse returns it, or "not valid JSON"
 * when none was recorded.
 */
#include "util/json_bounded.h"

#include <vector>

namespace tavrin::json_text {
namespace {

using nlohmann::json;

// Builds the document itself so that it can see every member name as it comes.
class Builder final : public json::json_sax_t {
 public:
  explicit Builder(Limits limits) : limits_(limits) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  // Checks against the members placed so far in the innermost object; with duplicates allowed, a
  // later value overwrites the earlier one through parent[key_].
  bool key(string_t& name) override {
    json& object = *stack_.back();
    if (limits_.refuse_duplicates && object.contains(name))
      return fail("the member \"" + name + "\" appears twice");
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

  json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Only the first reason is kept; later ones are dropped.
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  // Puts v into the innermost open container, or makes it the root. The pointers in stack_ stay
  // valid because only the innermost container gains children while it is open; the outer ones are
  // untouched until it closes.
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_object()) return &(parent[key_] = std::move(v));
    parent.push_back(std::move(v));
    return &parent.back();
  }

  template <class V>
  bool value(V&& v) {
    place(json(std::forward<V>(v)));
    return true;
  }

  // With max_depth 32, the 33rd container opened inside the others is refused.
  bool open(json container) {
    if (stack_.size() >= limits_.max_depth) return fail("nested too deeply");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Limits limits_;
  json root_;
  std::vector<json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<json, std::string> parse(std::string_view text, Limits limits) {
  Builder builder(limits);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {  // only allocation can throw here
    return unexpected(std::string(e.what()));
  }
  // An error without a recorded reason comes from sax_parse stopping on its own.
  if (!ok) return unexpected(builder.error().empty() ? "not valid JSON" : builder.error());
  return builder.take();
}

}  // namespace tavrin::json_text
