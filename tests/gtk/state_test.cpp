// Managed state and components, looked up by type on the running app; and what build refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_services.h"
#include "harness.h"

namespace tavrin::test {
namespace {

using platform::App;
using VoidResult = Result<void, std::string>;

struct Counter {
  int n = 0;
};
struct MadeInSetup {
  std::string origin;
};

// The builder's Counter starts at 3. Setup sees the same object, since the addresses are compared,
// and the task's increment shows through the test's own pointer, 3 becoming 4.
TEST(GtkManagedState, ByTypeFromTheBuilderAndFromSetup) {
  Harness h;
  const auto counter = std::make_shared<Counter>(Counter{3});
  const auto login = std::make_shared<test::FakeLoginItem>();
  h.builder().manage(counter).login_item(login);
  std::string seen_by_task;
  h.builder().setup([&](App& app) -> VoidResult {
    EXPECT_EQ(&app.state<Counter>(), counter.get());
    EXPECT_EQ(app.services().login_item, login);
    EXPECT_EQ(app.services().updater, nullptr);
    EXPECT_EQ(app.try_state<MadeInSetup>(), nullptr);
    EXPECT_TRUE(app.manage(std::make_shared<MadeInSetup>(MadeInSetup{"setup"})));
    // manage returns false for a type already held, whether it was added in setup or through the
    // builder. The first object stays, which is why the task reads "setup".
    EXPECT_FALSE(app.manage(std::make_shared<MadeInSetup>(MadeInSetup{"again"})));
    EXPECT_FALSE(app.manage(std::make_shared<Counter>()));
    app.tasks().spawn([&] {
      seen_by_task = app.state<MadeInSetup>().origin;
      app.state<Counter>().n += 1;
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  EXPECT_EQ(seen_by_task, "setup");
  EXPECT_EQ(counter->n, 4);
}

// Each case changes a fresh builder or config in one way. The build must fail, and its error must
// contain the given fragment.
TEST(GtkAppBuild, RefusesWhatCannotWork) {
  struct Case {
    const char* what;
    std::function<void(platform::AppBuilder&, platform::AppConfig&)> set_up;
    const char* error_part;
  };
  const Case cases[] = {
      {"a type managed twice",
       [](auto& b, auto&) {
         b.manage(std::make_shared<Counter>());
         b.manage(std::make_shared<Counter>());
       },
       "managed already"},
      {"a null state", [](auto& b, auto&) { b.manage(std::shared_ptr<Counter>()); }, "is null"},
      {"no login item", [](auto& b, auto&) { b.login_item(nullptr); }, "login-item"},
      {"a bad application id", [](auto&, auto& c) { c.identifier = "not an id"; }, "not valid"},
      {"an icon of the wrong size",
       [](auto&, auto& c) {
         // A 32 by 32 RGBA icon needs 32 × 32 × 4 = 4096 bytes, and only 10 are given.
         c.window_icon = platform::Icon{32, 32, std::vector<unsigned char>(10)};
       },
       "icon"},
  };
  for (const auto& c : cases) {
    platform::GtkPlatform platform({"gtk_tests"});
    auto builder = platform.app_builder();
    // Each case gets its own application id.
    platform::AppConfig config{unique_app_id(), "Tavrin Test", std::nullopt};
    c.set_up(*builder, config);
    const auto built = builder->build(config);
    ASSERT_FALSE(built.has_value()) << c.what;
    EXPECT_NE(built.error().find(c.error_part), std::string::npos)
        << c.what << ": " << built.error();
  }
}

}  // namespace
}  // namespace tavrin::test
