// Texts of page calls that may carry secrets: overwritten with zeros before their memory goes.
#pragma once

#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tavrin::platform {

inline void wipe(std::string& text) noexcept {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

inline void wipe(char* text) noexcept {
  if (text != nullptr) ::explicit_bzero(text, ::strlen(text));
}

// Every text value inside `value`, then the value itself.
inline void wipe(nlohmann::json& value) noexcept {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe(item);
  }
  value = nullptr;
}

// An owned text that is wiped when it goes.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(WipedText&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  WipedText& operator=(WipedText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      other.text_.clear();
    }
    return *this;
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(text_); }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace tavrin::platform
