#include "core/state/config.h"
#include "shell/gtk/gtk_run.h"

// Hands the build identity and the command line to the GTK shell's run.
int main(int argc, char** argv) { tavrin::run(tavrin::kBuildIdentity, argc, argv); }
