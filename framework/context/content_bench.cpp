// Serving the shipped files against a bare Brotli decode of the same stored
// bytes: the largest script, the largest style sheet, the largest font (when
// the build ships one) and the entry page of the packaged web content.
// scripts/bench runs this and prints the ratios. "Copy" is one more copy of
// the decoded bytes: what each copy between the resolver and the web view
// would add (serving hands the decoded buffer on without one).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/packaged_content.h"
#include "framework/context/serve_content.h"
#include "packaged_content_table.h"

namespace {

using vemo::context::PackagedContent;
using vemo::context::PackagedFile;

const PackagedContent& content() {
  static const PackagedContent c(vemo::generated::content_table());
  return c;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::size_t decoded_size(const PackagedFile& f) {
  const auto bytes = content().get_file(f.path);
  return bytes ? bytes->size() : 0;
}

void serve(benchmark::State& state, const PackagedFile& file, std::size_t expected) {
  const vemo::context::ContentOrigin served("vemo-app");
  const std::string url = std::string("vemo-app://localhost") + std::string(file.path);
  for (auto _ : state) {
    vemo::context::ContentResponse r = vemo::context::serve_content(served, url, "", content());
    if (r.status != 200 || r.body.size() != expected) state.SkipWithError("wrong response");
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

void bare_decode(benchmark::State& state, const PackagedFile& file, std::size_t expected) {
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[expected]);
    std::size_t size = expected;
    const BrotliDecoderResult r =
        BrotliDecoderDecompress(file.stream.size(), file.stream.data(), &size, out.get());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != expected)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

void copy_once(benchmark::State& state, const PackagedFile& file, std::size_t expected) {
  const auto decoded = content().get_file(file.path);
  if (!decoded) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[expected]);
    std::memcpy(out.get(), decoded->data(), expected);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

// The files to measure: the largest of each kind, and the entry page.
std::vector<PackagedFile> chosen_files() {
  const char* kinds[] = {".js", ".css", ".woff2", ".ttf"};
  std::vector<PackagedFile> out;
  const std::vector<PackagedFile> all = content().list_files();
  for (const char* kind : kinds) {
    const PackagedFile* best = nullptr;
    for (const PackagedFile& f : all) {
      if (ends_with(f.path, kind) && (!best || f.stream.size() > best->stream.size())) best = &f;
    }
    if (best) out.push_back(*best);
  }
  for (const PackagedFile& f : all) {
    if (f.path == "/index.html") out.push_back(f);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<PackagedFile> files = chosen_files();
  for (const PackagedFile& f : files) {
    const std::size_t size = decoded_size(f);
    const std::string name(f.path);
    benchmark::RegisterBenchmark(("Serve/" + name).c_str(), [&f, size](benchmark::State& s) {
      serve(s, f, size);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Bare/" + name).c_str(), [&f, size](benchmark::State& s) {
      bare_decode(s, f, size);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Copy/" + name).c_str(), [&f, size](benchmark::State& s) {
      copy_once(s, f, size);
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
