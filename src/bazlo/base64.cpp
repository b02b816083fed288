#include "src/bazlo/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace varlo::bazlo {

namespace {

// Character classes above the 64 alphabet values.
constexpr uint8_t kSkip = 64;
constexpr uint8_t kEnd = 65;
constexpr uint8_t kBad = 255;

constexpr std::array<uint8_t, 256> make_values() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<uint8_t>(i);
    t['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
  t['='] = kEnd;
  return t;
}
constexpr auto kValues = make_values();

// Every character of a group of four, already shifted into its place in the
// group's 24 bits; a character outside the alphabet sets bit 24.
constexpr uint32_t kNotAlphabet = 1u << 24;
constexpr std::array<uint32_t, 256> make_shifted(int shift) {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = kValues[c] < 64 ? static_cast<uint32_t>(kValues[c]) << shift : kNotAlphabet;
  }
  return t;
}
constexpr auto kD0 = make_shifted(18);
constexpr auto kD1 = make_shifted(12);
constexpr auto kD2 = make_shifted(6);
constexpr auto kD3 = make_shifted(0);

inline uint32_t group(const unsigned char* p) {
  return kD0[p[0]] | kD1[p[1]] | kD2[p[2]] | kD3[p[3]];
}

// Stores the 48 bits of two groups, high byte first, as 8 bytes (the last two
// are scratch that the next store or the final size overwrites or drops).
inline void store_two(unsigned char* out, uint32_t a, uint32_t b) {
  uint64_t z = ((static_cast<uint64_t>(a) << 24) | b) << 16;
  if constexpr (std::endian::native == std::endian::little) z = __builtin_bswap64(z);
  std::memcpy(out, &z, 8);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string out;
  out.resize(n / 4 * 3 + 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* const begin = o;

  uint8_t held[4];  // values of a group begun but not yet complete
  int k = 0;
  size_t i = 0;
  while (i < n) {
    // Whole groups of plain alphabet, eight characters a step. At a group
    // boundary the output written so far is at most 3 * floor(i / 4) bytes, so
    // the 8-byte store stays inside the reservation.
    if (k == 0) {
      while (i + 8 <= n) {
        const uint32_t a = group(in + i);
        const uint32_t b = group(in + i + 4);
        if ((a | b) & kNotAlphabet) break;
        store_two(o, a, b);
        o += 6;
        i += 8;
      }
      if (i >= n) break;
    }
    const uint8_t v = kValues[in[i++]];
    if (v < 64) {
      held[k++] = v;
      if (k == 4) {
        *o++ = static_cast<unsigned char>(held[0] << 2 | held[1] >> 4);
        *o++ = static_cast<unsigned char>(held[1] << 4 | held[2] >> 2);
        *o++ = static_cast<unsigned char>(held[2] << 6 | held[3]);
        k = 0;
      }
    } else if (v == kEnd) {
      break;
    } else if (v != kSkip) {
      return err("bad base64");
    }
  }
  if (k >= 2) *o++ = static_cast<unsigned char>(held[0] << 2 | held[1] >> 4);
  if (k == 3) *o++ = static_cast<unsigned char>(held[1] << 4 | held[2] >> 2);
  out.resize(static_cast<size_t>(o - begin));
  return out;
}

}  // namespace varlo::bazlo
