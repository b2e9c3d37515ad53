// Prints a web view's page, for the menu's print command and for a page's own window.print():
// the print dialog, or, once a folder is set, straight into a PDF file there with no dialog
// (the whole-program tests read the printed text back).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace tavrin::platform {

class PagePrinter {
 public:
  // Main thread. Every later print goes to "print-<n>.pdf" in `folder`, n counting from 1.
  void print_into(std::filesystem::path folder);
  // Main thread. Runs `operation` for its page; `parent` holds the dialog.
  void print(WebKitPrintOperation* operation, GtkWindow* parent);

 private:
  std::optional<std::filesystem::path> folder_;
  int printed_ = 0;
};

}  // namespace tavrin::platform
