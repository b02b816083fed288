#include "src/bazlo/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARLO_BASE64_AVX2 1
#endif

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

#ifdef VARLO_BASE64_AVX2
// Blocks of 32 characters of plain alphabet, 24 bytes each: the characters are
// classified and translated through nibble tables, then packed. Stops before
// the first block holding anything else; the answer is the characters taken
// (output: 3/4 of that). Writes exactly the bytes it decodes.
__attribute__((target("avx2"))) size_t decode_blocks_avx2(const unsigned char* in, size_t n,
                                                          unsigned char* out) {
  // A character is in the alphabet when the table entries of its low and high
  // nibble share no bit.
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a character to get its value, by its high nibble ("/" apart).
  const __m256i lut_roll =
      _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                       -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  size_t i = 0;
  unsigned char* o = out;
  while (i + 32 <= n) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(s, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(s, mask_2f);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i eq_2f = _mm256_cmpeq_epi8(s, mask_2f);
    s = _mm256_add_epi8(s, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles)));
    // Four 6-bit values to 24 bits in each 32-bit lane, then the three bytes of
    // each lane high byte first, packed into the low 24 bytes.
    const __m256i pairs = _mm256_maddubs_epi16(s, pack_pairs);
    __m256i bytes = _mm256_madd_epi16(pairs, pack_quads);
    bytes = _mm256_shuffle_epi8(bytes, order);
    bytes = _mm256_permutevar8x32_epi32(bytes, lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
    o += 24;
    i += 32;
  }
  return i;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  if (auto decoded = decode_base64_into(text, out); !decoded)
    return err(std::move(decoded).error());
  return out;
}

Status<> decode_base64_into(std::string_view text, std::string& out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.resize(n / 4 * 3 + 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* const begin = o;

  uint8_t held[4];  // values of a group begun but not yet complete
  int k = 0;
  size_t i = 0;
  while (i < n) {
    // Whole groups of plain alphabet, many characters a step. At a group
    // boundary the output written so far is at most 3 * floor(i / 4) bytes, so
    // the 8-byte stores stay inside the reservation.
    if (k == 0) {
#ifdef VARLO_BASE64_AVX2
      if (kHaveAvx2 && i + 32 <= n) {
        const size_t taken = decode_blocks_avx2(in + i, n - i, o);
        i += taken;
        o += taken / 4 * 3;
      }
#endif
      while (i + 16 <= n) {
        const uint32_t a = group(in + i), b = group(in + i + 4);
        const uint32_t c = group(in + i + 8), d = group(in + i + 12);
        if ((a | b | c | d) & kNotAlphabet) break;
        store_two(o, a, b);
        store_two(o + 6, c, d);
        o += 12;
        i += 16;
      }
      while (i + 8 <= n) {
        const uint32_t a = group(in + i), b = group(in + i + 4);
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
  return ok_unit;
}

}  // namespace varlo::bazlo
