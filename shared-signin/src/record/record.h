// The shared sign-in record: the platform user id and a refresh token, stored as
// one compact JSON text in the desktop keyring and shared by every desktop app
// of the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varlo::signin {

struct SharedRecord {
  uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  int64_t updated_at = 0;

  // What a reader of the record expects, in the words a reading error would use.
  // parse_shared_record reports a failure as nothing, with no text, so no message
  // of this library carries it.
  static constexpr std::string_view expecting = "struct SharedRecord";

  // A record of copies of both texts, stamped now_ms(); nothing when the user id
  // (1 to 64 of A-Z a-z 0-9 _ -) or the refresh token (16 to 4096 of A-Z a-z 0-9
  // + - . / = _ ~) breaks its rule.
  static std::optional<SharedRecord> create(std::string_view user_id,
                                            std::string_view refresh_token);

  // {"v":1,"user_id":...,"refresh_token":...,"updated_at":...}, no white space.
  std::string to_json() const;

  bool operator==(const SharedRecord&) const = default;
};

// True as soon as one byte lies outside A-Z a-z 0-9 + - . / = _ ~ (false for the
// empty text: lengths are the callers' test).
bool is_token_charset_bad(std::string_view token);

bool is_valid_user_id(std::string_view user_id);
bool is_valid_refresh_token(std::string_view token);

// A stored text read as a record: an object with the four keys in any order
// (unknown keys skipped, "updated_at" optional, no key twice) or an array of
// three or four elements, with JSON white space around it only. Nothing when
// the text has another shape or the record does not validate.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace varlo::signin
