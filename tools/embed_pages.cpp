// Build-time generator: compresses the built-in pages with Brotli (those it would not make
// clearly smaller, such as PNG images, are stored as they are), hashes the scripts with SHA-256
// and writes the page table as C++ with a collision-free hash index.
//   embed_pages <source dir> <output.cpp> <network domain> <path>...
// The pages are written for the default domain; a build for another domain has it put in.
#include <brotli/encode.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/page_hash.h"

namespace {

constexpr std::size_t kSlots = 64;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "embed_pages: cannot read " << path << "\n";
    std::exit(1);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr std::string_view kDefaultDomain = "tavrin.net";

std::string with_domain(std::string bytes, const std::string& type, const std::string& domain) {
  if (domain == kDefaultDomain || type == "image/png") return bytes;
  for (std::size_t at = bytes.find(kDefaultDomain); at != std::string::npos;
       at = bytes.find(kDefaultDomain, at + domain.size()))
    bytes.replace(at, kDefaultDomain.size(), domain);
  return bytes;
}

std::string content_type(const std::string& path) {
  const auto ext = path.substr(path.rfind('.') + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "png") return "image/png";
  std::cerr << "embed_pages: no content type for " << path << "\n";
  std::exit(1);
}

std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "embed_pages: brotli failed\n";
    std::exit(1);
  }
  out.resize(n);
  return out;
}

// Unpacking costs more than reading a few bytes more; only a real saving is worth it.
bool worth_packing(std::size_t plain, std::size_t packed) { return packed + plain / 8 <= plain; }

std::string sha256_base64(const std::string& in) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(in.data()), in.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || sodium_init() < 0) {
    std::cerr << "usage: embed_pages <source dir> <output.cpp> <network domain> <path>...\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::string domain = argv[3];
  std::vector<std::string> paths(argv + 4, argv + argc);
  const auto page_bytes = [&](const std::string& path) {
    return with_domain(read(dir + path), content_type(path), domain);
  };

  std::uint64_t seed = 0;
  for (;; ++seed) {
    std::vector<bool> used(kSlots, false);
    bool ok = true;
    for (const auto& p : paths) {
      const auto slot = tavrin::pages::page_hash(seed, p) % kSlots;
      if (used[slot]) {
        ok = false;
        break;
      }
      used[slot] = true;
    }
    if (ok) break;
  }

  std::ostringstream o;
  o << "// Generated from offline/ by embed_pages; do not edit.\n"
    << "#include \"core/state/pages.h\"\n\nnamespace tavrin::pages {\nnamespace {\n";
  std::vector<int> slots(kSlots, -1);
  std::vector<bool> plain(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string bytes = page_bytes(paths[i]);
    std::string packed = brotli(bytes);
    plain[i] = !worth_packing(bytes.size(), packed.size());
    if (plain[i]) packed = bytes;
    o << "constexpr unsigned char kData" << i << "[] = {";
    for (const unsigned char c : packed) o << static_cast<int>(c) << ',';
    o << "0};\n";
    slots[tavrin::pages::page_hash(seed, paths[i]) % kSlots] = static_cast<int>(i);
  }
  o << "constexpr Page kPages[] = {\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string bytes = page_bytes(paths[i]);
    const std::string type = content_type(paths[i]);
    o << "    {\"" << paths[i] << "\", \"" << type << "\", {kData" << i << ", sizeof kData" << i
      << " - 1}, " << bytes.size() << ", " << (plain[i] ? "true" : "false") << ", \""
      << (type == "text/javascript" ? "'sha256-" + sha256_base64(bytes) + "'" : "") << "\"},\n";
  }
  o << "};\nconstexpr signed char kSlotIndex[] = {";
  for (const int s : slots) o << s << ',';
  o << "};\n}  // namespace\n\n"
    << "const PageTable& page_table() {\n"
    << "  static constexpr PageTable table{" << seed << "ull, kPages, kSlotIndex};\n"
    << "  return table;\n}\n}  // namespace tavrin::pages\n";

  const std::string out = argv[2];
  std::ofstream f(out + ".tmp", std::ios::binary);
  f << o.str();
  f.close();
  if (!f || std::rename((out + ".tmp").c_str(), out.c_str()) != 0) {
    std::cerr << "embed_pages: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}
