// Reads the shared record over and over in its own process, as another app's
// state query would, while a test rewrites it:
//   signin_vault_reader MILLISECONDS
// Prints "records R none N errors E" once the time is up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "shared-signin/src/vault/vault.h"
#include "shared-signin/tests/test_settings.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  using Clock = std::chrono::steady_clock;
  auto until = Clock::now() + std::chrono::milliseconds(std::atol(argv[1]));
  auto config = varlo::signin::vault_config();
  long records = 0, none = 0, errors = 0;
  while (Clock::now() < until) {
    auto read = varlo::signin::read_shared_record(config);
    if (std::holds_alternative<varlo::signin::SharedRecord>(read)) {
      ++records;
    } else if (std::holds_alternative<varlo::signin::NoRecord>(read)) {
      ++none;
    } else {
      ++errors;
      std::fprintf(stderr, "%s\n", std::get<varlo::signin::VaultError>(read).text.c_str());
    }
  }
  std::printf("records %ld none %ld errors %ld\n", records, none, errors);
  return 0;
}
