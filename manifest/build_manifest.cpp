#include "manifest/build_manifest.h"

#include "assets/embedded_assets.h"
#include "manifest/app_commands.h"
#include "manifest/core_sets.h"
#include "manifest/grants.h"

namespace varlo::manifest {

Result<AppManifest> build_app_manifest(const assets::AssetTable& assets) {
  AppManifest m;
  m.product_name = "Varlo-wendrel";
  m.version = "1.0.0";
  m.identifier = "io.varlo.desktop.wendrel";

  // The shell opens its windows in the setup step; none is declared here.
  m.app.windows = {};
  m.app.page_api_enabled = true;
  // No content security policy and no extra response headers: the shell adds none.

  m.bundle.bundle_icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                           "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                           "desktop-icons/icon.ico"};

  auto version = parse_semver(m.version);
  if (!version) return err(version.error());
  m.package = {m.product_name, std::move(version).value(), "Varlo",
               "Varlo desktop standalone \xE2\x80\x94 wendrel",  // U+2014 EM DASH
               "varlo_wendrel"};

  m.permission_manifests = core_permission_sets();
  acl::PermissionManifest app_set = app_permission_set();
  m.permission_manifests.emplace(app_set.key, std::move(app_set));
  auto grants = build_grant_table(m.permission_manifests, edition_grant_origins());
  if (!grants) return err(grants.error());
  m.grants = std::move(grants).value();

  m.default_window_icon = embedded::window_icon();
  m.assets = assets;
  return m;
}

}  // namespace varlo::manifest
