// The resolved command grants and the check made before a page's command runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/acl/patterns.h"
#include "platform/url/url.h"

namespace varlo::acl {

// The pages the shell serves itself, at its app-local origin.
struct AppLocalPages {
  bool operator==(const AppLocalPages&) const = default;
};

// Where a grant applies: the app-local pages or the pages of one remote origin
// pattern. Grants carry no argument scope.
using GrantContext = std::variant<AppLocalPages, OriginPattern>;

struct CommandGrant {
  GrantContext context;
  std::vector<LabelPattern> windows;
  // Every window holds one web view under the window's own label, so these are
  // matched against the same label; empty in every grant of this shell.
  std::vector<LabelPattern> webviews;

  bool operator==(const CommandGrant&) const = default;
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  // A denied grant that matches refuses the call whatever is allowed.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;

  bool operator==(const GrantTable&) const = default;
};

// The page a command comes from: an app-local page, or the calling frame's origin
// as the URL parser reads it. Which one is the shell's decision.
struct AppLocalPage {};
using CallerPage = std::variant<AppLocalPage, url::Url>;

bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   const CallerPage& page);

// True when the command has a grant matching both the page and the window's label
// and no denied grant matches. A command without grants is refused.
bool grant_allows(const GrantTable& table, std::string_view command, std::string_view window_label,
                  const CallerPage& page);

// The answer to a refused call: "Command <name> not allowed by ACL".
std::string refusal_text(std::string_view command);

}  // namespace varlo::acl
