// One request on the command channel, waiting for its answer.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "platform/shell/gobject.h"

namespace varlo::shell {

struct PendingCall {
  GRef<WebKitURISchemeRequest> request;
  std::string origin;  // the caller's, echoed so that it may read the answer
  std::atomic<bool> answered{false};

  // Answers the request once, from any thread: `body` is JSON when `ok`, else
  // the text the page's promise is rejected with. Later answers are dropped.
  void answer(bool ok, std::string body);

  ~PendingCall();
};

}  // namespace varlo::shell
