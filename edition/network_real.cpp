// The real edition talks to the platform with the network stacks' defaults.
#include "edition/edition.h"

namespace varlo::edition {

void configure_http_client(CURL*) {}
void configure_web_context(WebKitWebContext*) {}

}  // namespace varlo::edition
