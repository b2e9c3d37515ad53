// System calls that a signal can interrupt before they have done anything.
#pragma once

#include <cerrno>

namespace tavrin {

// Makes `call` again for as long as it fails with EINTR, and gives what it returned last. Only
// the call and errno: safe between fork and exec and in the wardens.
template <typename Call>
auto retry_interrupted(Call&& call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

}  // namespace tavrin
