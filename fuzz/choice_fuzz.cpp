// Any bytes give a stored answer or none. An accepted own server's origin passes its own test
// again and gives itself back, unless IDNA made it longer than the address limit: start-up then
// counts that answer as no answer at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/state/backend.h"

namespace {

constexpr std::size_t kAddressLimit = 200;

// A network flavour that asks: every kind of answer changes what it opens.
const tavrin::Flavour& asking_flavour() {
  static const tavrin::Flavour flavour = [] {
    tavrin::Flavour f;
    f.id = "hospital";
    f.product_name = "Tavrin Hospital";
    f.start_url = "https://hospital.tavrin.net/";
    f.allowed_origins = {"https://hospital.tavrin.net"};
    f.eska = tavrin::EskaTarget{"Tavrin Eska Hospital",
                                "https://eska-hospital.tavrin.net/",
                                {"https://eska-hospital.tavrin.net"}};
    return f;
  }();
  return flavour;
}

bool same(const tavrin::TargetChoice& a, const tavrin::TargetChoice& b) {
  return a.target == b.target && a.asking == b.asking;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto choice = tavrin::read_choice(text);
  if (choice && choice->kind == tavrin::BackendKind::OnPremises) {
    const auto again = tavrin::own_server_origin(choice->origin);
    // The address itself was within the limit; only the origin's longer form can fail.
    if (again ? *again != choice->origin : choice->origin.size() <= kAddressLimit) std::abort();
    const auto chosen = tavrin::choose_target(asking_flavour(), choice);
    const auto expected =
        again
            ? tavrin::TargetChoice{tavrin::own_server_target("Tavrin Eska Hospital", *again), false}
            : tavrin::choose_target(asking_flavour(), std::nullopt);
    if (!same(chosen, expected)) std::abort();
  }
  (void)tavrin::own_server_origin(text);
  return 0;
}
