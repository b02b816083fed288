#include "src/signin/start_decision.h"

#include <cstdio>

namespace varlo::signin_app {

std::string decide_start_address(const std::string& given_start) {
  std::fputs("[varlo-signin] start: off\n", stderr);
  return given_start;
}

}  // namespace varlo::signin_app
