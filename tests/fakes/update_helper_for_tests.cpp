// The update helper as the updater's tests run it: the program's own helper, but it installs
// into the tree it is given and trusts the test server's certificate. Never installed.
#include "shell/linux/updater_helper.h"

int main(int argc, char** argv) {
  return tavrin::platform::run_update_helper(argc, argv,
                                             {.own_tree_only = false, .extra_ca_allowed = true});
}
