// Parse time and heap allocations per parse for typical page addresses.
// Run: build-<name>/platform/url/url_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/url/url.h"

namespace {
long g_allocations = 0;
}

void* operator new(std::size_t n) {
  ++g_allocations;
  // malloc(0) may return null, which would be taken for exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main() {
  // The last address is split into two literals because a hex escape takes in every hex digit
  // after it, and the 'c' of "cher" is one.
  const char* inputs[] = {
      "https://app.varlo.example/app/wendrel?standalone=1&sv=1.0.0.11",
      "https://app.varlo.example/app/store/item/1234#reviews",
      "https://APP.Varlo.Example:8443/a/../b/./c",
      "https://xn--bcher-kva.example/x",
      "https://b\xC3\xBC"
      "cher.example/x",
  };
  constexpr int kRounds = 200000;
  for (const char* input : inputs) {
    // One parse outside the timed loop gives the count. The counter never goes down, so blocks
    // freed during the parse still count.
    const long before = g_allocations;
    if (!varlo::url::parse_url(input)) return 1;
    const long allocations = g_allocations - before;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      if (!varlo::url::parse_url(input)) return 1;
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    std::printf("%-66s %6.0f ns  %ld allocations\n", input, spent.count() / kRounds, allocations);
  }
  return 0;
}
