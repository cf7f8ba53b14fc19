// `ctxgen content`: packs a web build's output folder into the static content
// table (content_table.h). Every distinct file becomes one Brotli stream with a
// 22-bit window; all streams go into one binary blob that an assembler file
// pulls in with .incbin, and a C++ file holds the entries, the perfect-hash
// displacements and the script hashes. The output depends only on the folder's
// contents and the quality.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cpp_literal.h"
#include "ctxgen.h"
#include "framework/context/perfect_hash.h"
#include "output_file.h"

namespace ctxgen {
namespace {

namespace fs = std::filesystem;
using vemo::context::Displacement;
using vemo::context::PerfectHashParts;

struct Options {
  fs::path input;
  fs::path out_dir;
  std::string name = "packaged_content_table";
  std::string ns = "vemo::generated";
  std::string function = "content_table";
  int quality = 11;
  unsigned threads = 0;
};

struct SourceFile {
  std::string path;  // "/" + relative path
  std::string bytes;
  std::size_t stream = 0;  // index into the distinct streams
};

struct Stream {
  std::size_t first_file = 0;  // the file whose bytes it encodes
  std::string encoded;
  std::size_t offset = 0;  // in the blob
};

Options parse_options(const Args& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::runtime_error("missing value after " + a);
      return args[++i];
    };
    if (a == "--input")
      o.input = value();
    else if (a == "--out-dir")
      o.out_dir = value();
    else if (a == "--name")
      o.name = value();
    else if (a == "--namespace")
      o.ns = value();
    else if (a == "--function")
      o.function = value();
    else if (a == "--quality")
      o.quality = std::stoi(value());
    else if (a == "--threads")
      o.threads = static_cast<unsigned>(std::stoul(value()));
    else
      throw std::runtime_error("unknown option " + a);
  }
  if (o.input.empty() || o.out_dir.empty()) {
    throw std::runtime_error(
        "usage: ctxgen content --input <web output folder> --out-dir <folder> [--name <base>] "
        "[--namespace <ns>] [--function <name>] [--quality <0-11>] [--threads <n>]");
  }
  if (o.quality < BROTLI_MIN_QUALITY || o.quality > BROTLI_MAX_QUALITY) {
    throw std::runtime_error("quality must be 0 to 11");
  }
  return o;
}

std::vector<SourceFile> collect_files(const fs::path& root) {
  if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());
  std::vector<SourceFile> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    files.push_back({"/" + rel, {}, 0});
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  for (SourceFile& f : files) f.bytes = read_file(root / f.path.substr(1));
  return files;
}

constexpr int kWindowBits = 22;
constexpr std::uint8_t kEmptyStream = 0x3B;  // WBITS 22, last and empty meta-block

std::string brotli_encode(std::string_view data, int quality) {
  if (data.empty()) return std::string(1, static_cast<char>(kEmptyStream));
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> enc(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!enc) throw std::runtime_error("cannot create a Brotli encoder");
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);

  std::string out;
  std::size_t avail_in = data.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::uint8_t buf[1 << 16];
  while (!BrotliEncoderIsFinished(enc.get())) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                     &avail_out, &next_out, nullptr)) {
      throw std::runtime_error("Brotli encoding failed");
    }
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(next_out - buf));
  }
  return out;
}

// The stream header's window: bit 0 set and bits 1-3 = 5 mean WBITS 22.
bool has_window_22(std::string_view stream) {
  return !stream.empty() && (static_cast<std::uint8_t>(stream[0]) & 0x0F) == 0x0B;
}

bool decodes_to(std::string_view stream, std::string_view expected) {
  std::string out(expected.size(), '\0');
  std::size_t size = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  return r == BROTLI_DECODER_RESULT_SUCCESS && size == expected.size() && out == expected;
}

void encode_streams(const std::vector<SourceFile>& files, std::vector<Stream>& streams,
                    const Options& o) {
  unsigned threads =
      o.threads != 0 ? o.threads : std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  threads = std::max(
      1u,
      std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, streams.size()))));
  std::atomic<std::size_t> next{0};
  std::vector<std::string> errors(threads);
  auto work = [&](unsigned t) {
    try {
      for (std::size_t i = next++; i < streams.size(); i = next++) {
        const std::string& bytes = files[streams[i].first_file].bytes;
        streams[i].encoded = brotli_encode(bytes, o.quality);
        if (!has_window_22(streams[i].encoded) || !decodes_to(streams[i].encoded, bytes)) {
          throw std::runtime_error("stream of " + files[streams[i].first_file].path +
                                   " does not round-trip with a 22-bit window");
        }
      }
    } catch (const std::exception& e) {
      errors[t] = e.what();
      next = streams.size();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& th : pool) th.join();
  for (const std::string& e : errors) {
    if (!e.empty()) throw std::runtime_error(e);
  }
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct PerfectHash {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of;  // file index -> entry index
};

// Hash and displace: buckets of about five keys chosen by g, the largest
// bucket first; each bucket gets the first (d1, d2) that puts all its keys on
// free slots. A fixed seed keeps the result stable from build to build.
PerfectHash build_perfect_hash(const std::vector<std::string_view>& keys) {
  PerfectHash ph;
  const std::size_t n = keys.size();
  if (n == 0) return ph;
  const std::size_t buckets = (n + 4) / 5;
  std::uint64_t seed = 0x76656D6F636F6E74ULL;
  constexpr int kKeyAttempts = 64;
  for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
    const std::uint64_t key = splitmix64(seed);
    std::vector<PerfectHashParts> parts(n);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
      parts[i] = vemo::context::perfect_hash_parts(key, keys[i]);
      members[parts[i].g % buckets].push_back(i);
    }
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return members[a].size() > members[b].size();
    });

    std::vector<Displacement> disp(buckets, Displacement{0, 0});
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> slot_of(n, 0);
    std::vector<std::size_t> trial;
    bool ok = true;
    const std::uint64_t max_d1 = std::min<std::uint64_t>(n, 4096);
    for (std::size_t b : order) {
      const std::vector<std::size_t>& m = members[b];
      if (m.empty()) break;  // sorted: the rest are empty too
      bool placed = false;
      for (std::uint64_t d1 = 0; d1 < max_d1 && !placed; ++d1) {
        for (std::uint64_t d2 = 0; d2 < n && !placed; ++d2) {
          const Displacement d{static_cast<std::uint32_t>(d1), static_cast<std::uint32_t>(d2)};
          trial.clear();
          bool fits = true;
          for (std::size_t i : m) {
            const std::size_t s = vemo::context::perfect_hash_slot(parts[i], d, n);
            if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
              fits = false;
              break;
            }
            trial.push_back(s);
          }
          if (!fits) continue;
          for (std::size_t k = 0; k < m.size(); ++k) {
            taken[trial[k]] = true;
            slot_of[m[k]] = trial[k];
          }
          disp[b] = d;
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) {
      ph.key = key;
      ph.displacements = std::move(disp);
      ph.slot_of = std::move(slot_of);
      return ph;
    }
  }
  throw std::runtime_error("no perfect hash found for the content table");
}

bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

std::string ascii_upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string identifier(std::string_view s) {
  std::string id;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    id.push_back(alnum ? c : '_');
  }
  return id;
}

std::string hex_digest(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return hex;
}

// Everything the generated files describe: the files in path order, their
// distinct streams packed into one blob, the perfect hash over their paths
// and the script files in the order of their hashes.
struct PackedContent {
  std::vector<SourceFile> files;
  std::vector<Stream> streams;
  std::string blob;
  PerfectHash hash;
  std::vector<std::size_t> file_at;  // entry index -> file index
  std::vector<std::size_t> scripts;  // file indexes
};

// One stream per distinct content, in the order of first appearance; each
// file learns the index of its stream.
std::vector<Stream> distinct_streams(std::vector<SourceFile>& files) {
  std::vector<Stream> streams;
  std::unordered_map<std::string_view, std::size_t> by_bytes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [it, inserted] = by_bytes.try_emplace(files[i].bytes, streams.size());
    if (inserted) streams.push_back({i, {}, 0});
    files[i].stream = it->second;
  }
  return streams;
}

// The encoded streams one after another; each stream learns its offset.
std::string pack_blob(std::vector<Stream>& streams) {
  std::string blob;
  for (Stream& s : streams) {
    s.offset = blob.size();
    blob += s.encoded;
  }
  return blob;
}

// The script files, ordered by their upper-case paths.
std::vector<std::size_t> script_order(const std::vector<SourceFile>& files) {
  std::vector<std::size_t> scripts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (is_script(files[i].path)) scripts.push_back(i);
  }
  std::stable_sort(scripts.begin(), scripts.end(), [&](std::size_t a, std::size_t b) {
    return ascii_upper(files[a].path) < ascii_upper(files[b].path);
  });
  return scripts;
}

PackedContent pack_content(const Options& o) {
  PackedContent p;
  p.files = collect_files(o.input);
  p.streams = distinct_streams(p.files);
  encode_streams(p.files, p.streams, o);
  p.blob = pack_blob(p.streams);

  std::vector<std::string_view> keys;
  keys.reserve(p.files.size());
  for (const SourceFile& f : p.files) keys.push_back(f.path);
  p.hash = build_perfect_hash(keys);
  p.file_at.resize(p.files.size());
  for (std::size_t i = 0; i < p.files.size(); ++i) p.file_at[p.hash.slot_of[i]] = i;
  p.scripts = script_order(p.files);
  return p;
}

std::string header_text(const Options& o, const PackedContent& p) {
  std::ostringstream h;
  h << "// Generated by ctxgen content; do not edit.\n#pragma once\n\n"
    << "#include \"framework/context/content_table.h\"\n\n"
    << "namespace " << o.ns << " {\n\n"
    << "// The packaged web content: " << p.files.size() << " files.\n"
    << "const vemo::context::ContentTable& " << o.function << "();\n\n"
    << "}  // namespace " << o.ns << "\n";
  return h.str();
}

// The assembler file that pulls the blob in from `bin_path`.
std::string assembler_text(const PackedContent& p, const std::string& blob_symbol,
                           const fs::path& bin_path) {
  std::ostringstream s;
  s << "/* Generated by ctxgen content; do not edit. Blob sha256 " << hex_digest(p.blob) << " */\n";
  if (!p.blob.empty()) {
    std::string quoted;
    for (char c : bin_path.string()) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    s << "  .section .rodata." << blob_symbol << ",\"a\",@progbits\n"
      << "  .balign 16\n"
      << "  .globl " << blob_symbol << "\n"
      << "  .hidden " << blob_symbol << "\n"
      << "  .type " << blob_symbol << ", @object\n"
      << blob_symbol << ":\n"
      << "  .incbin \"" << quoted << "\"\n"
      << "  .size " << blob_symbol << ", . - " << blob_symbol << "\n";
  }
  s << "  .section .note.GNU-stack,\"\",@progbits\n";
  return s.str();
}

// The C++ file: the entries, the displacements and the script hashes.
std::string table_source(const Options& o, const PackedContent& p, const std::string& blob_symbol) {
  const auto& [files, streams, blob, ph, file_at, scripts] = p;
  std::ostringstream c;
  c << "// Generated by ctxgen content; do not edit.\n"
    << "#include \"" << o.name << ".h\"\n\n#include <cstdint>\n\n";
  if (!blob.empty()) {
    c << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t " << blob_symbol
      << "[" << blob.size() << "];\n\n";
  }
  c << "namespace " << o.ns << " {\nnamespace {\n\n"
    << "using vemo::context::ContentEntry;\nusing vemo::context::ContentTable;\n"
    << "using vemo::context::Displacement;\nusing vemo::context::ScriptHash;\n"
    << "using vemo::context::ScriptHashKind;\n\n";
  if (!files.empty()) {
    c << "constinit const ContentEntry kEntries[" << files.size() << "] = {\n";
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
      const SourceFile& f = files[file_at[slot]];
      const Stream& st = streams[f.stream];
      c << "    {" << cpp_literal(f.path) << ", " << f.path.size() << "u, " << blob_symbol << " + "
        << st.offset << ", " << st.encoded.size() << "u, " << f.bytes.size() << "u},\n";
    }
    c << "};\n\n";
    c << "constinit const Displacement kDisplacements[" << ph.displacements.size() << "] = {\n";
    for (std::size_t i = 0; i < ph.displacements.size(); ++i) {
      c << (i % 6 == 0 ? "    " : " ") << "{" << ph.displacements[i].d1 << "u, "
        << ph.displacements[i].d2 << "u},";
      if (i % 6 == 5 || i + 1 == ph.displacements.size()) c << "\n";
    }
    c << "};\n\n";
  }
  if (!scripts.empty()) {
    c << "constinit const ScriptHash kScriptHashes[" << scripts.size() << "] = {\n";
    for (std::size_t i : scripts) {
      c << "    {ScriptHashKind::kScript, " << cpp_literal(script_hash(files[i].bytes)) << "},\n";
    }
    c << "};\n\n";
  }
  c << "constinit const ContentTable kTable{\n"
    << "    {" << ph.key << "ull, " << (files.empty() ? "{}, {}" : "kDisplacements, kEntries")
    << "},\n"
    << "    " << (scripts.empty() ? "{}" : "kScriptHashes") << ",\n"
    << "    {},\n};\n\n"
    << "}  // namespace\n\n"
    << "const vemo::context::ContentTable& " << o.function << "() { return kTable; }\n\n"
    << "}  // namespace " << o.ns << "\n";
  return c.str();
}

}  // namespace

int run_content(const Args& args) {
  const Options o = parse_options(args);
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  const PackedContent p = pack_content(o);

  const std::string blob_symbol = "vemo_content_blob_" + identifier(o.name);
  const fs::path bin_path = fs::absolute(o.out_dir / (o.name + ".bin"));
  fs::create_directories(o.out_dir);
  write_if_changed(bin_path, p.blob);
  write_if_changed(o.out_dir / (o.name + ".h"), header_text(o, p));
  write_if_changed(o.out_dir / (o.name + ".S"), assembler_text(p, blob_symbol, bin_path));
  write_if_changed(o.out_dir / (o.name + ".cpp"), table_source(o, p, blob_symbol));

  std::size_t decoded = 0;
  for (const SourceFile& f : p.files) decoded += f.bytes.size();
  std::printf(
      "ctxgen content: %zu files, %zu displacement pairs, %zu distinct streams, %zu script hashes, "
      "%zu bytes decoded, %zu bytes stored (quality %d)\n",
      p.files.size(), p.hash.displacements.size(), p.streams.size(), p.scripts.size(), decoded,
      p.blob.size(), o.quality);
  return 0;
}

}  // namespace ctxgen
