// What this edition tells the shared sign-in library: its platform, its keyring
// service and its own network settings.
#pragma once

#include <string>

#include "shared-signin/src/context/context.h"

namespace varlo::signin_app {

const signin::SigninSettings& signin_settings();

// The library's context with this edition's settings.
signin::SigninContext make_signin_context(std::string dir = signin::shared_dir());

}  // namespace varlo::signin_app
