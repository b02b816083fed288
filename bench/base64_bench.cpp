// The chunk decoder beside OpenSSL's block decoder on one store-bridge chunk:
// 2 MiB of bytes as base64 text without line breaks. Both sides make a fresh
// byte string of the decoded size on every run; OpenSSL into one reused buffer
// is shown as well, its best case. Rates are of decoded bytes. write_chunk is
// the chunk command's whole step on the UI thread (decode into its buffer,
// folder check, open, append, close) into a file under TMPDIR, which is emptied
// every 64 chunks outside the timing.
//
//   varlo-bench-base64 --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "src/bazlo/base64.h"
#include "src/bazlo/download_slot.h"

namespace {

constexpr size_t kChunkBytes = 2 * 1024 * 1024;

const std::string& chunk_text() {
  static const std::string text = [] {
    std::string bytes(kChunkBytes, '\0');
    std::mt19937 rng(42);
    for (char& c : bytes) c = static_cast<char>(rng());
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  }();
  return text;
}

void decode_base64_fresh(benchmark::State& state) {
  const std::string& text = chunk_text();
  for (auto _ : state) {
    auto bytes = varlo::bazlo::decode_base64(text);
    if (!bytes || bytes->size() != kChunkBytes) state.SkipWithError("wrong decoding");
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkBytes));
}

void openssl_decode_fresh(benchmark::State& state) {
  const std::string& text = chunk_text();
  for (auto _ : state) {
    std::string bytes;
    bytes.resize(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) state.SkipWithError("wrong decoding");
    bytes.resize(kChunkBytes);  // the block decoder counts the padding's zero bytes too
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkBytes));
}

void openssl_decode_reused(benchmark::State& state) {
  const std::string& text = chunk_text();
  std::string bytes(text.size() / 4 * 3, '\0');
  for (auto _ : state) {
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) state.SkipWithError("wrong decoding");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkBytes));
}

void write_chunk(benchmark::State& state) {
  const std::string& text = chunk_text();
  std::string folder = varlo::bazlo::slot_folder("varlo-bench-XXXXXX");
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  varlo::bazlo::DownloadSlot slot;
  int in_file = 0;
  for (auto _ : state) {
    if (in_file++ % 64 == 0) {
      state.PauseTiming();
      (void)varlo::bazlo::begin_download(slot, folder, "bench.deb", {});
      state.ResumeTiming();
    }
    auto written = varlo::bazlo::write_chunk(slot, text);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  (void)varlo::bazlo::cancel_download(slot);
  (void)::rmdir(folder.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkBytes));
}

BENCHMARK(decode_base64_fresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_decode_fresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_decode_reused)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_chunk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
