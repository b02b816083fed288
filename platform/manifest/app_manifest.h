// The application manifest: the built-in description of an application that the
// shell reads for its identity, package details, window icon, page-API switch,
// embedded assets and command grants. Built once before the shell starts and never
// changed afterwards. It holds only what is read; a value that is always empty or
// concerns only packaging for other systems is not kept.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/acl/grants.h"
#include "platform/acl/permissions.h"
#include "platform/assets/assets.h"
#include "platform/manifest/semver.h"

namespace varlo::manifest {

// A window the shell opens by itself at start.
struct WindowConfig {
  std::string label;
  std::string url;

  bool operator==(const WindowConfig&) const = default;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  // Pages get the shell's public page API (its invoke entry, events and the
  // built-in command namespaces) besides the internal bridge object.
  bool page_api_enabled = false;

  bool operator==(const AppSection&) const = default;
};

struct BundleSection {
  std::vector<std::string> bundle_icons;  // icon files, in order; only the names matter

  bool operator==(const BundleSection&) const = default;
};

struct AppPackage {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;

  bool operator==(const AppPackage&) const = default;
};

struct AppManifest {
  // Identity
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain form

  AppSection app;
  BundleSection bundle;

  AppPackage package;
  assets::RgbaImage default_window_icon;
  assets::AssetTable assets;

  // The command sets' permissions by set key, and the grants resolved from them.
  std::map<std::string, acl::PermissionManifest> permission_manifests;
  acl::GrantTable grants;

  bool operator==(const AppManifest&) const = default;
};

}  // namespace varlo::manifest
