// Lays out one flavour's icon in the sizes of the hicolor theme:
//   icon_sizes <icons/<id> folder> <out folder> <icon name>
// writes <out>/<n>x<n>/apps/<icon name>.png. The drawn sizes (32, 128 and 256) are copied as
// they are; the others are scaled down from the 256-pixel picture.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Deleter that lets unique_ptr drop its pixbuf reference on scope exit, early returns from main
// included.
struct Unref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// On failure it prints the GError message, frees the error and returns an empty Pixbuf.
Pixbuf load(const std::filesystem::path& file) {
  GError* error = nullptr;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (p == nullptr) {
    std::fprintf(stderr, "icon_sizes: %s: %s\n", file.c_str(), error->message);
    g_error_free(error);
  }
  return Pixbuf(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: icon_sizes <icon folder> <out folder> <icon name>\n", stderr);
    return 2;
  }
  const std::filesystem::path in = argv[1];
  const std::filesystem::path out = argv[2];
  const std::string name = std::string(argv[3]) + ".png";
  // The 256-pixel picture is loaded first, even when every size has a drawn file, so a missing one
  // stops the run before anything is written.
  const Pixbuf large = load(in / "128x128@2x.png");
  if (!large) return 1;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::filesystem::path dir =
        out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    // The error code is not checked here; a folder that could not be made surfaces as a failed
    // copy or save below.
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path drawn =
        size == 256 ? in / "128x128@2x.png"
                    : in / (std::to_string(size) + "x" + std::to_string(size) + ".png");
    if (std::filesystem::exists(drawn)) {
      std::filesystem::copy_file(drawn, dir / name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        std::fprintf(stderr, "icon_sizes: %s: %s\n", (dir / name).c_str(), ec.message().c_str());
        return 1;
      }
      continue;
    }
    // The result of gdk_pixbuf_scale_simple can be null, and the check below then prints "cannot
    // scale", because no GError was set.
    const Pixbuf scaled(gdk_pixbuf_scale_simple(large.get(), size, size, GDK_INTERP_HYPER));
    GError* error = nullptr;
    if (!scaled || !gdk_pixbuf_save(scaled.get(), (dir / name).c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "icon_sizes: %s: %s\n", (dir / name).c_str(),
                   error != nullptr ? error->message : "cannot scale");
      if (error != nullptr) g_error_free(error);
      return 1;
    }
  }
  return 0;
}
