/*
 * Ends a keep-awake child by emptying its slot first, then killing and reaping it.
 */
#include "core/hub/keep_awake.h"

#include <signal.h>

namespace tavrin::hub {

void KeepAwake::end() {
  if (!child_) return;
  Process child = std::move(*child_);
  child_.reset();
  child.signal(SIGKILL);
  child.wait();
}

}  // namespace tavrin::hub
