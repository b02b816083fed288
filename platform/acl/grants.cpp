#include "platform/acl/grants.h"

#include <algorithm>

namespace varlo::acl {

namespace {

bool page_matches(const GrantContext& context, const CallerPage& page) {
  if (std::holds_alternative<AppLocalPages>(context)) {
    return std::holds_alternative<AppLocalPage>(page);
  }
  const url::Url* remote = std::get_if<url::Url>(&page);
  return remote != nullptr && origin_matches(std::get<OriginPattern>(context), *remote);
}

bool any_label_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const LabelPattern& p) { return label_matches(p, label); });
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view window_label,
                       const CallerPage& page) {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const CommandGrant& g) { return grant_matches(g, window_label, page); });
}

}  // namespace

bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   const CallerPage& page) {
  if (!page_matches(grant.context, page)) return false;
  return any_label_matches(grant.windows, window_label) ||
         any_label_matches(grant.webviews, window_label);
}

bool grant_allows(const GrantTable& table, std::string_view command, std::string_view window_label,
                  const CallerPage& page) {
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    if (any_grant_matches(denied->second, window_label, page)) return false;
  }
  auto allowed = table.allowed.find(command);
  return allowed != table.allowed.end() && any_grant_matches(allowed->second, window_label, page);
}

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace varlo::acl
