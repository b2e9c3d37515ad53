// What the download tests serve and what they find saved.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "https_server.h"

namespace tavrin::test {

inline HttpResponse html(const std::string& body) {
  return HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html>" + body};
}

// A file the server asks to be saved under `name`.
inline HttpResponse attachment(const std::string& name, const std::string& body) {
  return HttpResponse{200,
                      {{"Content-Type", "application/octet-stream"},
                       {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
                      body};
}

inline std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

}  // namespace tavrin::test
