// Serving a packaged file against a bare Brotli decode of the same stream:
// a 100 KB script and a 2 MB font, each in a small table built at start-up.
// scripts/bench-content runs this and prints the ratios.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/context/packaged_content.h"
#include "framework/context/perfect_hash.h"
#include "framework/context/serve_content.h"

namespace {

using vemo::context::ContentEntry;
using vemo::context::ContentTable;
using vemo::context::Displacement;
using vemo::context::PackagedContent;

#ifndef VEMO_CONTENT_QUALITY
#define VEMO_CONTENT_QUALITY 5
#endif

constexpr const char* kScriptPath = "/assets/index-4f2a9c.js";
constexpr const char* kFontPath = "/assets/materialdesignicons-webfont.woff2";

// Minified-looking script text: identifiers, numbers and punctuation.
std::string make_script(std::size_t size) {
  static const char* kWords[] = {"const ",
                                 "function ",
                                 "return ",
                                 "this.",
                                 "props",
                                 "emit(",
                                 "=>",
                                 "if(",
                                 "else{",
                                 "}",
                                 ";",
                                 ",",
                                 "null",
                                 "true",
                                 "await ",
                                 "import{",
                                 "export ",
                                 "async ",
                                 "new Map",
                                 ".push(",
                                 "length",
                                 "\"click\"",
                                 "'update:modelValue'",
                                 "value",
                                 "computed(",
                                 "ref("};
  std::mt19937 rng(42);
  std::string s = "import{a as e,b as t}from\"./vendor.js\";";
  while (s.size() < size) {
    s += kWords[rng() % std::size(kWords)];
    if (rng() % 4 == 0) s += static_cast<char>('a' + rng() % 26);
    if (rng() % 7 == 0) s += std::to_string(rng() % 10000);
  }
  s.resize(size);
  return s;
}

// A font whose body is already compressed (as in WOFF2): close to random bytes.
std::string make_font(std::size_t size) {
  std::mt19937 rng(7);
  std::string s = std::string("wOF2\0\x01\0\0", 8);
  while (s.size() < size) s.push_back(static_cast<char>(rng() & 0xFF));
  return s;
}

std::string compress(const std::string& data) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> enc(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, VEMO_CONTENT_QUALITY);
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, 22);
  std::string out;
  std::size_t avail_in = data.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::vector<std::uint8_t> buf(1 << 16);
  while (!BrotliEncoderIsFinished(enc.get())) {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                     &avail_out, &next_out, nullptr)) {
      std::abort();
    }
    out.append(reinterpret_cast<const char*>(buf.data()),
               static_cast<std::size_t>(next_out - buf.data()));
  }
  return out;
}

// Two files, one displacement pair: search a map key that separates them.
struct BenchTable {
  std::string script = make_script(100 * 1024);
  std::string font = make_font(2 * 1024 * 1024);
  std::string script_stream = compress(script);
  std::string font_stream = compress(font);
  std::vector<ContentEntry> entries;
  Displacement pair{0, 0};
  ContentTable table;

  BenchTable() {
    const ContentEntry e_script{kScriptPath, std::string_view(kScriptPath).size(),
                                reinterpret_cast<const std::uint8_t*>(script_stream.data()),
                                script_stream.size()};
    const ContentEntry e_font{kFontPath, std::string_view(kFontPath).size(),
                              reinterpret_cast<const std::uint8_t*>(font_stream.data()),
                              font_stream.size()};
    for (std::uint64_t key = 1;; ++key) {
      const auto a = vemo::context::perfect_hash_slot(
          vemo::context::perfect_hash_parts(key, kScriptPath), pair, 2);
      const auto b = vemo::context::perfect_hash_slot(
          vemo::context::perfect_hash_parts(key, kFontPath), pair, 2);
      if (a == b) continue;
      entries.resize(2);
      entries[a] = e_script;
      entries[b] = e_font;
      table.files.key = key;
      break;
    }
    table.files.displacements = {&pair, 1};
    table.files.entries = entries;
  }
};

const BenchTable& bench_table() {
  static const BenchTable t;
  return t;
}

void serve(benchmark::State& state, const char* path, std::size_t expected) {
  const PackagedContent content(bench_table().table);
  const vemo::context::ContentOrigin served("vemo-app");
  const std::string url = std::string("vemo-app://localhost") + path;
  for (auto _ : state) {
    vemo::context::ContentResponse r = vemo::context::serve_content(served, url, "", content);
    if (r.status != 200 || r.body.size() != expected) state.SkipWithError("wrong response");
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

void bare_decode(benchmark::State& state, const std::string& stream, std::size_t expected) {
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[expected]);
    std::size_t size = expected;
    const BrotliDecoderResult r = BrotliDecoderDecompress(
        stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &size, out.get());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != expected)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

void BM_ServeScript100K(benchmark::State& state) {
  serve(state, kScriptPath, bench_table().script.size());
}
void BM_BareDecodeScript100K(benchmark::State& state) {
  bare_decode(state, bench_table().script_stream, bench_table().script.size());
}
void BM_ServeFont2M(benchmark::State& state) { serve(state, kFontPath, bench_table().font.size()); }
void BM_BareDecodeFont2M(benchmark::State& state) {
  bare_decode(state, bench_table().font_stream, bench_table().font.size());
}

BENCHMARK(BM_ServeScript100K);
BENCHMARK(BM_BareDecodeScript100K);
BENCHMARK(BM_ServeFont2M);
BENCHMARK(BM_BareDecodeFont2M);

}  // namespace

BENCHMARK_MAIN();
