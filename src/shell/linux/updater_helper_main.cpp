// tavrin-update: the program's update helper, installed in <root>/libexec/tavrin-desktop/.
#include "shell/linux/updater_helper.h"

int main(int argc, char** argv) { return tavrin::platform::run_update_helper(argc, argv, {}); }
