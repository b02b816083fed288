/*
 * Decodes one in-memory brotli stream into a string by alternating between two steps, feeding the
 * decoder and taking its pending output, until the decoder reports the end or a failure.
 */
#include "platform/assets/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace varlo::assets {

namespace {
struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

Result<std::string> brotli_decompress(std::span<const uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return err("brotli: cannot create a decoder");
  std::string out;
  const uint8_t* next_in = stream.data();
  size_t avail_in = stream.size();
  for (;;) {
    // No output buffer of our own: the decoder keeps its output until taken.
    size_t avail_out = 0;
    // Advances next_in and avail_in past the consumed input, so the next round resumes there.
    BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                          &avail_out, nullptr, nullptr);
    size_t n = 0;
    // Drained before r is examined, so the last chunk is in out when SUCCESS returns it. The
    // append copies because a chunk is valid only until the next decoder call.
    while (const uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &n)) {
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(chunk), n);
    }
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The decoder stops at the end of its stream and leaves whatever follows counted in
        // avail_in.
        if (avail_in != 0) return err("brotli: bytes after the end of the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole input was offered at once, so a wish for more means the end is missing.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return err("brotli: the stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return err(std::string("brotli: ") +
                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

}  // namespace varlo::assets
