// The library as another desktop app of the platform links it: nothing but the
// library itself, with the app's settings handed in. Built against the library's
// own include root, so nothing of this app is even visible here.
#include <gtest/gtest.h>

#include <string>

#include "shared-signin/src/context/context.h"
#include "shared-signin/src/url/url.h"

namespace varlo::signin {
namespace {

TEST(Standalone, TheCallersSettingsReachTheKeyringTheClientAndTheHandOff) {
  int hooked = 0;
  SigninSettings settings{"https://127.0.0.1:9", "example.other.desktop.signin",
                          [&hooked](CURL*) { ++hooked; }};
  SigninContext ctx = make_signin_context(settings, "/nonexistent/shared");

  EXPECT_EQ(ctx.vault.service, "example.other.desktop.signin");
  EXPECT_EQ(ctx.vault.user, "shared");
  EXPECT_EQ(ctx.client.settings().origin, "https://127.0.0.1:9");
  EXPECT_EQ(session_url(ctx.platform_origin, "t", "/"),
            "https://127.0.0.1:9/api/sso/session?ticket=t&next=%2F");

  // Nothing listens there: the call fails as unavailable, after the hook ran.
  auto reply = post_json(ctx.client, "/api/auth/refresh", nlohmann::json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), NetError::unavailable);
  EXPECT_EQ(hooked, 1);
}

}  // namespace
}  // namespace varlo::signin
