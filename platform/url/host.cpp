/*
 * Turns the host part of a URL into its serialised text or an error. parse_host picks the route:
 * brackets mean IPv6, a non-special scheme means an opaque host that is checked and
 * percent-encoded, and the rest is treated as a domain. A domain is percent-decoded, checked as
 * UTF-8, mapped by domain_to_ascii and then tested for a numeric last label, which sends it to the
 * IPv4 parser. That order matters, as decoding and mapping can both produce the digits and dots of
 * an address. The ICU processor is the one piece of shared state, opened on first need and then
 * kept.
 */
#include "platform/url/host.h"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/url/percent.h"

namespace varlo::url {
namespace {

struct UidnaClose {
  void operator()(UIDNA* p) const { uidna_close(p); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaClose>;

// The UTS #46 processor, made once. ICU's UTS46 object is immutable and safe to
// use from several threads at once.
const UIDNA* uts46() {
  // A local static is initialised once, even when several threads arrive together. If opening
  // fails, the null result is kept for the life of the process: domain_to_ascii then reports an
  // error for names that need ICU, while plain ASCII names still work.
  static const UidnaPtr idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UidnaPtr p(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status));
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return idna.get();
}

// ICU always checks hyphens and DNS lengths; the URL parser asks for neither
// (CheckHyphens and VerifyDnsLength off), so these errors do not count.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Percent decoding runs once, so "%2541" arrives here as "%41"; rejecting '%' keeps such a
  // leftover escape out of a domain.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_utf8(std::string_view s) {
  const auto length = static_cast<std::int64_t>(s.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Gives at least one part, even for empty input, and keeps empty parts: "1..2" gives "1", "" and
// "2". parse_ipv4 relies on this when it calls back().
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal after a leading "0", hexadecimal
// after "0x". Values saturate well above 2^32, which is enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // The cap stops a long run of digits from wrapping round to a small, acceptable number. As value
  // is at most 2^40 before each step, multiplying by 16 stays well inside 64 bits.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);  // one trailing dot is allowed
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // An all-digit label counts as a number even when it does not parse: in "a.09" the "09" is not
  // valid octal, yet the answer is true, so parse_ipv4 rejects the host instead of it passing as a
  // domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return err("invalid IPv4 address");
    numbers[i] = *n;
  }
  const std::size_t last = parts.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (numbers[i] > 255) return err("invalid IPv4 address");
  }
  // The last part fills all the bytes that the earlier ones leave. "1.2.257" has three parts, so
  // the limit is 2^16 and 257 is accepted; it spreads over two bytes and the address is 1.2.1.1.
  if (numbers[last] >= (std::uint64_t{1} << (8 * (5 - parts.size())))) {
    return err("invalid IPv4 address");
  }
  std::uint64_t ipv4 = numbers[last];
  for (std::size_t i = 0; i < last; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

Result<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };
  const auto fail = [] { return err("invalid IPv6 address"); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    ++piece;
    compress = piece;
  }
  while (!eof()) {
    // This check at the top of each round keeps the later writes to address[piece] in range.
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress) return fail();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && hex_value(at(p)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return fail();
      // The digits just read as hexadecimal belong to a decimal number, so the position goes back
      // to read them again. The IPv4 address fills two pieces, hence the limit of 6 on the next
      // line.
      p -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail();
          }
        }
        if (eof() || at(p) < '0' || at(p) > '9') return fail();
        while (!eof() && at(p) >= '0' && at(p) <= '9') {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A single colon at the end is an error. In "1::" the second colon is still unread at this
      // point, and the next round takes it as the compression.
      if (eof()) return fail();
    } else if (!eof()) {
      return fail();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Pieces read after "::" were stored right behind it and now move to the end, last one first.
    // For "::1", compress is 1 and piece is 2, so one swap exchanges address[1] with address[7]
    // and the zeros fall in between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // first of two equal runs: 1:0:0:2:0:0:3:4 is written 1::2:0:0:3:4.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // Past piece 0, the piece before has already written one colon, so a single one completes
      // the pair.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (address[i] >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return err("forbidden character in host");
    }
  }
  std::string out;
  out.reserve(input.size());
  // '%' is neither forbidden nor in this set, so escapes already in the input stay as they are,
  // while a byte such as 0xC3 becomes %C3.
  append_encoded(out, input, kC0ControlSet);
  return out;
}

// True when some label starts with "xn--" in any case: such labels go through
// the Punycode checks even when the whole name is ASCII.
bool has_ace_label(std::string_view s) {
  for (std::size_t start = 0; start < s.size();) {
    const std::string_view label = s.substr(start, 4);
    if (label.size() == 4 && (label[0] == 'x' || label[0] == 'X') &&
        (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-') {
      return true;
    }
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;

  std::string result;
  if (ascii && !has_ace_label(domain)) {
    // For such names UTS #46 processing comes down to ASCII lower-casing.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return err("international domain names are not available");
    if (domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
      return err("invalid domain name");
    }
    const auto in_len = static_cast<int32_t>(domain.size());
    std::array<char, 256> buf{};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), in_len, buf.data(),
                                               static_cast<int32_t>(buf.size()), &info, &status);
    // A name too long for the stack buffer is converted again into a string of the length ICU
    // reported. The second call gets a fresh info, and its errors are the ones judged below.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.assign(static_cast<std::size_t>(len), '\0');
      UIDNAInfo retry_info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      uidna_nameToASCII_UTF8(idna, domain.data(), in_len, result.data(), len, &retry_info, &status);
      info = retry_info;
    } else if (U_SUCCESS(status)) {
      result.assign(buf.data(), static_cast<std::size_t>(len));
    }
    // ICU records faults in the name in info.errors and can leave status a success, so both have
    // to be looked at.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
      return err("invalid domain name");
    }
  }
  // A name made up of ignored characters, such as U+00AD alone, maps to nothing, and the
  // empty-label error is masked out above.
  if (result.empty()) return err("empty host");
  // Done on the mapped text because decoding and mapping can bring in delimiters: the host "a%2Fb"
  // reaches this function as "a/b".
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return err("forbidden character in host");
    }
  }
  return result;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return err("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return err(std::move(address).error());
    return serialize_ipv6(*address);
  }
  if (!special) return parse_opaque_host(input);
  if (input.empty()) return err("empty host");

  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    // domain is a view, so decoded is declared outside this block to keep its bytes alive until
    // the mapping is done.
    decoded = percent_decode(input);
    domain = decoded;
  }
  // Bad UTF-8 would decode to U+FFFD, which UTS #46 never allows.
  if (!is_utf8(domain)) return err("invalid domain name");
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return err(std::move(ipv4).error());
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace varlo::url
