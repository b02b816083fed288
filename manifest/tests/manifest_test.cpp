// Built once with the real edition's origins and once with the test edition's.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "edition/edition.h"
#include "manifest/app_commands.h"
#include "manifest/build_manifest.h"
#include "manifest/core_sets.h"
#include "manifest/grants.h"
#include "platform/url/url.h"

namespace varlo::manifest {
namespace {

const AppManifest& manifest() {
  static const AppManifest m = [] {
    auto built = build_app_manifest(embedded::asset_table());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return built.ok() ? std::move(built).value() : AppManifest{};
  }();
  return m;
}

// "{P}" the platform origin, "{PH}" its host, "{S}" the sibling origin, "{D}" the
// platform domain.
std::string expand(std::string_view text) {
  const std::string_view origin = edition::platform_origin();
  const std::map<std::string, std::string> vars{
      {"{P}", std::string(origin)},
      {"{PH}", std::string(origin.substr(origin.find("://") + 3))},
      {"{S}", std::string(edition::sibling_origin())},
      {"{D}", std::string(edition::platform_domain())},
  };
  std::string out(text);
  for (const auto& [key, value] : vars) {
    for (size_t at; (at = out.find(key)) != std::string::npos;) out.replace(at, key.size(), value);
  }
  return out;
}

acl::CallerPage page_at(std::string_view address) {
  if (address == "app-local") return acl::AppLocalPage{};
  auto u = url::parse_url(expand(address));
  EXPECT_TRUE(u.ok()) << address;
  return u.ok() ? acl::CallerPage(std::move(u).value()) : acl::CallerPage(acl::AppLocalPage{});
}

TEST(AppManifest, IdentityPackageAndBundle) {
  const AppManifest& m = manifest();
  EXPECT_EQ(m.product_name, "Varlo-wendrel");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.identifier, "io.varlo.desktop.wendrel");

  EXPECT_EQ(m.package.name, "Varlo-wendrel");
  EXPECT_EQ(m.package.version, (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(to_string(m.package.version), m.version);
  EXPECT_EQ(m.package.authors, "Varlo");
  EXPECT_EQ(m.package.description, "Varlo desktop standalone \xE2\x80\x94 wendrel");
  EXPECT_EQ(m.package.package_name, "varlo_wendrel");

  EXPECT_TRUE(m.app.windows.empty());
  EXPECT_TRUE(m.app.page_api_enabled);

  std::vector<std::string> icon_names;
  for (const std::string& path : m.bundle.bundle_icons) {
    icon_names.push_back(path.substr(path.rfind('/') + 1));
  }
  EXPECT_EQ(icon_names, (std::vector<std::string>{"32x32.png", "128x128.png", "128x128@2x.png",
                                                  "icon.png", "icon.ico"}));

  EXPECT_EQ(m.assets, embedded::asset_table());
  EXPECT_EQ(m.default_window_icon.pixels.size(), 4096u);
  EXPECT_EQ(m.default_window_icon.pixels.data(), embedded::window_icon().pixels.data());
}

TEST(AppManifest, BuildingTwiceGivesEqualValues) {
  auto again = build_app_manifest(embedded::asset_table());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, manifest());
  // Equality looks into the grants, not just their number.
  again->grants.allowed["tts_speak"][3].windows.pop_back();
  EXPECT_NE(*again, manifest());
}

TEST(AppManifest, AppPermissionSetHoldsAnAllowAndADenyPerCommand) {
  const auto& sets = manifest().permission_manifests;
  ASSERT_TRUE(sets.count("__app-acl__"));
  const acl::PermissionManifest& app = sets.at("__app-acl__");
  EXPECT_EQ(app.key, "__app-acl__");
  EXPECT_EQ(app.permissions.size(), 60u);
  EXPECT_FALSE(app.default_set);
  EXPECT_TRUE(app.named_sets.empty());
  EXPECT_FALSE(app.scope_schema);
  ASSERT_EQ(app_commands().size(), 30u);
  for (std::string_view command : app_commands()) {
    std::string dashed(command);
    for (char& c : dashed) c = c == '_' ? '-' : c;
    const auto& allow = app.permissions.at("allow-" + dashed);
    const auto& deny = app.permissions.at("deny-" + dashed);
    EXPECT_EQ(allow, (acl::CommandPermission{"allow-" + dashed, {std::string(command)}, {}}));
    EXPECT_EQ(deny, (acl::CommandPermission{"deny-" + dashed, {}, {std::string(command)}}));
  }
  EXPECT_EQ(app.permissions.count("allow-varlo-signin-forget-here"), 1u);

  std::set<std::string> keys;
  for (const auto& [key, set] : sets) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"__app-acl__", "core", "core:app", "core:event",
                                         "core:image", "core:menu", "core:path", "core:resources",
                                         "core:tray", "core:webview", "core:window"}));
}

TEST(AppManifest, GrantsEveryCommandTheSameFourWays) {
  const acl::GrantTable& g = manifest().grants;
  EXPECT_EQ(g.allowed.size(), 122u);
  EXPECT_TRUE(g.denied.empty());
  for (std::string_view command : app_commands()) {
    EXPECT_EQ(g.allowed.count(command), 1u) << command;
  }
  std::map<std::string, int> per_set;
  for (const auto& [name, grants] : g.allowed) {
    if (name.rfind("plugin:", 0) == 0) ++per_set[name.substr(7, name.find('|') - 7)];
  }
  EXPECT_EQ(per_set, (std::map<std::string, int>{{"app", 8},
                                                 {"event", 4},
                                                 {"image", 5},
                                                 {"menu", 22},
                                                 {"path", 8},
                                                 {"resources", 1},
                                                 {"tray", 12},
                                                 {"webview", 4},
                                                 {"window", 28}}));
  for (const char* name : {"plugin:app|shell_version", "plugin:app|version", "plugin:event|listen",
                           "plugin:menu|set_as_help_menu_for_nsapp", "plugin:resources|close",
                           "plugin:window|title", "plugin:webview|internal_toggle_devtools"}) {
    EXPECT_EQ(g.allowed.count(name), 1u) << name;
  }

  const std::vector<std::string> origins{expand("{P}"), expand("{S}"), expand("https://*.{D}")};
  for (const auto& [name, grants] : g.allowed) {
    ASSERT_EQ(grants.size(), 4u) << name;
    EXPECT_TRUE(std::holds_alternative<acl::AppLocalPages>(grants[0].context)) << name;
    for (size_t i = 0; i < 4; ++i) {
      if (i > 0) {
        const auto* origin = std::get_if<acl::OriginPattern>(&grants[i].context);
        ASSERT_NE(origin, nullptr) << name;
        EXPECT_EQ(origin->text, origins[i - 1]) << name;
      }
      std::vector<std::string> windows;
      for (const auto& w : grants[i].windows) windows.push_back(w.text);
      EXPECT_EQ(windows, (std::vector<std::string>{"main", "varlo-battle-*", "private-*"}));
      EXPECT_TRUE(grants[i].webviews.empty());
    }
  }
}

TEST(GrantCheck, CallersByPageOrigin) {
  struct Case {
    std::string_view page;
    bool allowed;
  };
  const Case cases[] = {
      {"app-local", true},
      {"{P}", true},
      {"{P}/app/wendrel?standalone=1&sv=1.0.0.11", true},
      {"{P}/api/sso/session?ticket=abc#done", true},
      {"{P}:443/x", true},
      {"HTTPS://{PH}/", true},
      {"{S}/", true},
      {"{S}/app/other?x#y", true},
      {"https://x.{D}/", true},
      {"https://deeper.x.{D}/page", true},
      {"https://{D}/", false},
      {"http://{PH}/", false},
      {"http://x.{D}/", false},
      {"wss://{PH}/", false},
      {"https://{PH}:8443/", false},
      {"https://x.{D}:8443/", false},
      {"https://foreign.example.org/", false},
      {"https://evil{D}/", false},
      {"https://{PH}.evil.example.org/", false},
      {"https://{D}.evil.example.org/", false},
      {"file:///{PH}/index.html", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acl::grant_allows(manifest().grants, "varlo_gate_open", "main", page_at(c.page)),
              c.allowed)
        << expand(c.page);
  }
}

TEST(GrantCheck, CallersByWindowLabel) {
  struct Case {
    std::string_view label;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true},     {"varlo-battle-1", true}, {"varlo-battle-", true},
      {"private-", true}, {"private-x", true},      {"varlo-game", false},
      {"splash", false},  {"Main", false},          {"", false},
      {"main ", false},   {"xmain", false},         {"varlo-battle", false},
  };
  for (std::string_view page : {"app-local", "{P}/app/wendrel", "https://x.{D}/"}) {
    for (const Case& c : cases) {
      EXPECT_EQ(acl::grant_allows(manifest().grants, "tts_speak", c.label, page_at(page)),
                c.allowed)
          << c.label << " on " << page;
    }
  }
}

TEST(GrantCheck, CallersByCommand) {
  const acl::CallerPage local = acl::AppLocalPage{};
  for (const auto& [name, grants] : manifest().grants.allowed) {
    EXPECT_TRUE(acl::grant_allows(manifest().grants, name, "main", local)) << name;
    EXPECT_FALSE(acl::grant_allows(manifest().grants, name, "splash", local)) << name;
  }
  EXPECT_TRUE(acl::grant_allows(manifest().grants, "korvi_devtools", "main", local));
  EXPECT_TRUE(acl::grant_allows(manifest().grants, "plugin:tray|set_icon", "main", local));
  for (const char* name : {"varlo_nope", "", "VARLO_GATE_OPEN", "allow-varlo-gate-open",
                           "plugin:window|close", "plugin:app|", "window|title", "title"}) {
    EXPECT_FALSE(acl::grant_allows(manifest().grants, name, "main", local)) << name;
  }
}

TEST(GrantTable, ABadOriginOrAMissingSetIsABuildFault) {
  const auto sets = manifest().permission_manifests;
  const GrantOrigins good = edition_grant_origins();
  EXPECT_TRUE(build_grant_table(sets, good).ok());
  for (GrantOrigins bad :
       {GrantOrigins{"app.varlo.example", good.sibling_origin, good.platform_domain},
        GrantOrigins{good.platform_origin, "https://sibling.example/app", good.platform_domain},
        GrantOrigins{good.platform_origin, good.sibling_origin, "exa mple"}}) {
    auto table = build_grant_table(sets, bad);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().rfind("origin pattern \"", 0), 0u) << table.error();
  }
  auto no_sets = build_grant_table({}, good);
  ASSERT_FALSE(no_sets.ok());
  EXPECT_EQ(no_sets.error(),
            "permission \"__app-acl__:allow-korvi-devtools\": no such permission set");
  auto partial = sets;
  partial.erase("core:tray");
  EXPECT_EQ(build_grant_table(partial, good).error(),
            "permission \"core:tray:default\": no such permission set");
}

}  // namespace
}  // namespace varlo::manifest
