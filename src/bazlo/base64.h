// The base64 text of a download chunk.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace varlo::bazlo {

// Decodes standard-alphabet base64 (RFC 4648) leniently: TAB, LF, CR and space
// are skipped anywhere, the first "=" ends the text (nothing after it is read),
// and an incomplete last group gives the bytes its whole characters hold (two
// characters one byte, three two, one none; left-over bits are dropped). Any
// other byte answers "bad base64". One pass, the output reserved at once.
Result<std::string> decode_base64(std::string_view text);

// The same into `out`, whose memory is reused when it is large enough; on
// "bad base64" `out` holds nothing that counts.
Status<> decode_base64_into(std::string_view text, std::string& out);

}  // namespace varlo::bazlo
