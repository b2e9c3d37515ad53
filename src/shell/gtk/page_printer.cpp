#include "shell/gtk/page_printer.h"

#include <string>
#include <utility>

#include "shell/gtk/gobject_ptr.h"

namespace tavrin::platform {
namespace {

// GTK's file print backend offers this printer whatever else is installed.
constexpr char kFilePrinter[] = "Print to File";

// WebKit sends the pages after the call returns; the operation is kept until it is done.
void keep_until_finished(WebKitPrintOperation* operation) {
  g_object_ref(operation);
  g_signal_connect(operation, "finished",
                   G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }),
                   nullptr);
}

}  // namespace

void PagePrinter::print_into(std::filesystem::path folder) { folder_ = std::move(folder); }

void PagePrinter::print(WebKitPrintOperation* operation, GtkWindow* parent) {
  if (!folder_) {
    if (webkit_print_operation_run_dialog(operation, parent) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_PRINT)
      keep_until_finished(operation);
    return;
  }
  const auto file = *folder_ / ("print-" + std::to_string(++printed_) + ".pdf");
  const GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!uri) return;
  const auto settings = adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), kFilePrinter);
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  webkit_print_operation_set_print_settings(operation, settings.get());
  keep_until_finished(operation);
  webkit_print_operation_print(operation);
}

}  // namespace tavrin::platform
