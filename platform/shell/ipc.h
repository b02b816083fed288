// The page-to-shell command channel and events.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/app.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace varlo::shell {

// Names of the page globals the shell adds to every page: the internal bridge
// object and, when the manifest switches it on, the public page API.
inline constexpr const char* page_bridge_global = "__VARLO_IPC__";
inline constexpr const char* page_api_global = "__VARLO__";

// The page scripts every window gets before its own.
std::string platform_page_scripts(const manifest::AppManifest& manifest);

// The largest request body the shell takes: far above any command's arguments
// (a download chunk is under 3 MiB), and a bound on what one page call can make
// the shell hold.
inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;
inline constexpr const char* kBodyTooLarge = "the body is larger than 256 MiB";

// Reads the whole body of a request to one of the shell's schemes into `body`,
// whose memory is reused when it is large enough: a caller that keeps one
// string for call after call does not fault in fresh memory for each large
// body. The read error (also for a body past kMaxBodyBytes) leaves in `body`
// nothing that counts.
Status<> read_request_body_into(WebKitURISchemeRequest* request, std::string& body);

// Sends `event` with `payload` to every listener of that name in every web view.
Status<> emit_event(const AppHandle& app, const std::string& event, const nlohmann::json& payload);
// The same with the payload's members written in their order of insertion.
Status<> emit_event(const AppHandle& app, const std::string& event,
                    const nlohmann::ordered_json& payload);

}  // namespace varlo::shell
