// The application's built-in manifest.
#pragma once

#include "platform/assets/assets.h"
#include "platform/manifest/app_manifest.h"
#include "platform/result.h"

namespace varlo::manifest {

// The complete manifest of this edition, from built-in data alone, with `assets` as
// the shell's asset source and the edition's icon as the default window icon.
// Fails only on a fault of the build itself: a version text that does not parse or
// a grant pattern that does not compile. The caller ends start-up then.
Result<AppManifest> build_app_manifest(const assets::AssetTable& assets);

}  // namespace varlo::manifest
