/*
 * Turns a URL string into a WebUrl by running the WHATWG basic URL parser as a state machine, then
 * serializes the parts back. WebUrl::parse strips the outer C0 controls and spaces, drops tabs and
 * line breaks, repairs the UTF-8, and hands the text to WebUrlParser. run() feeds one byte at a
 * time to step(). step() switches state_ and may move the position p_ back to reread a byte or
 * forward to skip one. Each part collects in buffer_ and lands in url_'s fields, and hosts go
 * through parse_url_host. The accessors at the end build href, origin and the other web-facing
 * strings from those fields.
 */
#include "framework/context/web_url.h"

#include <cstddef>
#include <cstring>

#include "framework/base/utf8_text.h"
#include "framework/context/url_host.h"

namespace vemo::context {
namespace {

// The parser walks UTF-8 bytes. Every character that steers it is ASCII, and
// each percent-encode set holds every code point above U+007E, so encoding a
// code point byte by byte gives the same text as encoding it whole.

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Changes only ASCII capitals. Bytes of 0x80 and above pass through unchanged, so UTF-8 sequences
// survive lower-casing.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares against the scheme that kScheme has already lower-cased, so "HTTP:" counts as special.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// file is special but has no default port, so it gets nullopt here like every non-special scheme.
// kPort compares a parsed port with this value to drop a port that only repeats the default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Each value names a percent-encode set, and in_set decides membership byte by byte.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Controls up to 0x1F and every byte above 0x7E belong to every set. Because of this first test, a
// zero byte never reaches strchr, which would otherwise match the string's terminator. The sets
// then differ only in ASCII: '`' is encoded in fragments and paths but not in queries.
bool in_set(unsigned char c, EncodeSet set) {
  if (c <= 0x1f || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::kC0Control: return false;
    case EncodeSet::kFragment: return std::strchr(" \"<>`", c) != nullptr;
    case EncodeSet::kQuery: return std::strchr(" \"#<>", c) != nullptr;
    case EncodeSet::kSpecialQuery: return std::strchr(" \"#<>'", c) != nullptr;
    case EncodeSet::kPath: return std::strchr(" \"#<>?^`{}", c) != nullptr;
    case EncodeSet::kUserinfo: return std::strchr(" \"#<>?^`{}/:;=@[\\]|", c) != nullptr;
  }
  return false;
}

// Encoded bytes come out as upper-case hex: byte 0xC3 becomes "%C3", and a space in the path set
// becomes "%20".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// Sizes must match first; then each byte pair is compared after ASCII lower-casing.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The comparison ignores case, so "%2E" counts as a single dot just as "%2e" does.
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Matches exactly two bytes, a letter then ':' or '|': "C:" and "c|" match, "C:/" does not.
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return windows_drive_letter(s) && s[1] == ':';
}
// The drive letter must end the text or be followed by '/', '\', '?' or '#'. So "C:/x" and "C:"
// qualify, but "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || std::strchr("/\\?#", s[2]) != nullptr;
}

}  // namespace

// The basic URL parser's state machine, one state per member of State.
class WebUrlParser {
 public:
  // base may be null. When it is not, it must stay alive through run(), since states read base_
  // while parsing.
  WebUrlParser(std::string input, const WebUrl* base) : in_(std::move(input)), base_(base) {}

  Result<WebUrl> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };
  // at() returns this value past either end of the input, and every state also gets one step with
  // it after the last byte.
  static constexpr int kEof = -1;

  // Bytes come back as 0..255 through unsigned char, so a high UTF-8 byte can never equal kEof.
  int at(std::ptrdiff_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= in_.size()) return kEof;
    return static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]);
  }
  std::string_view rest_from(std::ptrdiff_t i) const {
    return static_cast<std::size_t>(i) >= in_.size()
               ? std::string_view()
               : std::string_view(in_).substr(static_cast<std::size_t>(i));
  }
  // Reads url_.scheme_ at call time. States that copy the base's scheme change what later calls
  // return.
  bool special() const { return special_scheme(url_.scheme_); }

  // A file path that is just a normalized drive letter keeps it: {"C:"} stays after "..". Any
  // other non-empty path loses its last segment, and an empty path stays empty.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  // Runs one state on the character `c`; an error text ends the parse.
  std::optional<std::string> step(int c);

  std::string in_;
  const WebUrl* base_;
  WebUrl url_;
  State state_ = State::kSchemeStart;
  // Signed, so kScheme can set it to -1 and have run()'s increment restart the parse at byte 0.
  std::ptrdiff_t p_ = 0;
  // Shared by all states. Each state that finishes a part clears it, because the next state
  // appends to it.
  std::string buffer_;
  // Set by the first '@'. A later '@' means the earlier text up to it belonged to the credentials.
  bool at_sign_seen_ = false;
  // Keeps a ':' inside "[...]" as part of an IPv6 host instead of starting the port.
  bool inside_brackets_ = false;
  // Only the first ':' in the credentials splits username from password, even across several '@'
  // segments.
  bool password_token_seen_ = false;
};

Result<WebUrl> WebUrlParser::run() {
  for (;;) {
    if (auto error = step(at(p_))) return make_error(std::move(*error));
    // Stops only once EOF has been handled and no state has moved p_ back before the end.
    if (p_ >= 0 && static_cast<std::size_t>(p_) >= in_.size()) break;
    ++p_;
  }
  return std::move(url_);
}

std::optional<std::string> WebUrlParser::step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      if (is_alpha(c)) {
        buffer_ += lower(static_cast<char>(c));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        // Stepping back means run()'s increment hands the same byte to the new state.
        --p_;
      }
      return std::nullopt;

    case State::kScheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += lower(static_cast<char>(c));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::kFile;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (at(p_ + 1) == '/') {
          state_ = State::kPathOrAuthority;
          ++p_;
        } else {
          // With no slash, as in "mailto:x", the path is opaque: one empty segment that
          // kOpaquePath appends to.
          url_.opaque_path_ = true;
          url_.path_ = {""};
          state_ = State::kOpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::kNoScheme;
        // Any byte outside the scheme set, EOF included, means there was no scheme. The whole
        // input is then reread from byte 0 as relative, so "example" fails for lack of a base.
        p_ = -1;
      }
      return std::nullopt;

    case State::kNoScheme:
      if (base_ == nullptr) return "relative URL without a base";
      // Against an opaque-path base, only a fragment-only input such as "#x" resolves. It keeps
      // the base's scheme, path and query and starts a new fragment.
      if (base_->opaque_path_ && c != '#') return "relative URL with a cannot-be-a-base base";
      if (base_->opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme_ == "file" ? State::kFile : State::kRelative;
        --p_;
      }
      return std::nullopt;

    case State::kSpecialRelativeOrAuthority:
      // "//" after the base's own special scheme starts an authority. Anything else, as in
      // "http:foo", resolves relative to the base.
      if (c == '/' && at(p_ + 1) == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::kRelative;
        --p_;
      }
      return std::nullopt;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kRelative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::kRelativeSlash;
        return std::nullopt;
      }
      url_.username_ = base_->username_;
      url_.password_ = base_->password_;
      url_.host_ = base_->host_;
      url_.port_ = base_->port_;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (c == '?') {
        url_.query_ = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        url_.query_.reset();
        shorten_path();
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    // A single leading slash keeps the base's credentials, host and port, but the path starts
    // again from empty.
    case State::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    // Skips "//" when both slashes are present; otherwise it rereads the byte. The next state then
    // consumes any run of '/' and '\'.
    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && at(p_ + 1) == '/') {
        ++p_;
      } else {
        --p_;
      }
      return std::nullopt;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --p_;
      }
      return std::nullopt;

    case State::kAuthority:
      if (c == '@') {
        if (at_sign_seen_) buffer_ = "%40" + buffer_;
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                         static_cast<unsigned char>(b), EncodeSet::kUserinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // "user@" with nothing before the end fails here rather than in the host parser.
        if (at_sign_seen_ && buffer_.empty()) return "empty host";
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kHost:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return "empty host";
        // Non-special schemes ask for an opaque host; special ones, file excepted here, get domain
        // or IP parsing.
        auto host = parse_url_host(buffer_, !special());
        if (!host) return host.error();
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::kPort;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // The terminator is reread by kPathStart. Only special schemes reject an empty buffer
        // here; for the others the empty text goes to parse_url_host.
        --p_;
        if (special() && buffer_.empty()) return "empty host";
        auto host = parse_url_host(buffer_, !special());
        if (!host) return host.error();
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::kPathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kPort:
      if (is_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          // The overflow test runs after each digit, so "65536" fails at its last digit and long
          // digit strings never wrap the 32-bit value.
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            if (port > 65535) return "invalid port number";
          }
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::kPathStart;
        --p_;
      } else {
        return "invalid port number";
      }
      return std::nullopt;

    case State::kFile:
      url_.scheme_ = "file";
      // Every file URL gets a host, empty unless a host or the base supplies one.
      url_.host_ = "";
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = "";
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(rest_from(p_))) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::kPath;
          --p_;
        }
      } else {
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(rest_from(p_)) && !base_->path_.empty() &&
              normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (windows_drive_letter(buffer_)) {
          // A drive letter, not a host: the path state takes the buffer.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host_ = "";
          state_ = State::kPathStart;
        } else {
          auto host = parse_url_host(buffer_, !special());
          if (!host) return host.error();
          // A host that serializes as "localhost" is stored as the empty host.
          url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kPathStart:
      if (special()) {
        state_ = State::kPath;
        // Special schemes consume one leading '/' or '\' here; any other byte is reread as the
        // first byte of the path.
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query_ = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        // For non-special schemes, EOF leaves the path empty; otherwise only '/' is consumed.
        if (c != '/') --p_;
      }
      return std::nullopt;

    case State::kPath: {
      const bool slash = c == '/' || (special() && c == '\\');
      if (c == kEof || slash || c == '?' || c == '#') {
        // The buffer already holds the encoded segment, so "%2e" forms are caught too. A final
        // ".." or "." gets an empty segment to keep the trailing slash: "/a/b/.." gives "/a/", and
        // "/a/." also gives "/a/".
        if (double_dot(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (single_dot(buffer_) && !slash) {
          url_.path_.emplace_back();
        } else if (!single_dot(buffer_)) {
          // Only the first segment of a file path is normalized, "C|" becoming "C:".
          if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = "";
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::kFragment;
        }
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
      }
      return std::nullopt;
    }

    case State::kOpaquePath:
      if (c == '?') {
        url_.query_ = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else if (c == ' ') {
        // A space just before '?' or '#' becomes "%20", so a later parse does not lose it as
        // trailing space. Other spaces stay literal: "a b?x" keeps "a b".
        const bool before_query = at(p_ + 1) == '?' || at(p_ + 1) == '#';
        url_.path_[0] += before_query ? "%20" : " ";
      } else if (c != kEof) {
        // Only controls and bytes above 0x7E are encoded in an opaque path.
        append_encoded(url_.path_[0], static_cast<unsigned char>(c), EncodeSet::kC0Control);
      }
      return std::nullopt;

    case State::kQuery:
      if (c == '#' || c == kEof) {
        // The whole query is buffered raw and encoded once at its end. Special schemes also encode
        // the apostrophe: "?a'b" on http gives "a%27b".
        const EncodeSet set = special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
        for (char b : buffer_) append_encoded(*url_.query_, static_cast<unsigned char>(b), set);
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = "";
          state_ = State::kFragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return std::nullopt;

    case State::kFragment:
      if (c != kEof) {
        // The state that entered kFragment set fragment_ to "", so the dereference always has a
        // value.
        append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::kFragment);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

Result<WebUrl> WebUrl::parse(std::string_view input, const WebUrl* base) {
  // Leading and trailing C0 controls and spaces go, and every tab and line
  // break inside.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') cleaned += input[i];
  }
  // utf8_lossy turns invalid UTF-8 into U+FFFD before parsing, as the header promises.
  return WebUrlParser(utf8_lossy(cleaned), base).run();
}

bool WebUrl::is_special() const { return special_scheme(scheme_); }

std::string WebUrl::host() const {
  if (!host_) return "";
  return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}

std::string WebUrl::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string WebUrl::pathname() const {
  // An opaque path is its single entry. Otherwise each segment gets a leading '/', so {a, "", b}
  // gives "/a//b" and an empty path gives "".
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const std::string& segment : path_) out += "/" + segment;
  return out;
}

std::string WebUrl::search() const {
  // An empty but present query or fragment yields "" here, while href() still writes its "?" or
  // "#".
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string WebUrl::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::string WebUrl::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // The "user:pass@" prefix appears only when one of the two is non-empty, and the ':' only with
    // a password.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps a path that starts with "//" from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string WebUrl::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    // file is absent from this list, so file URLs fall through to "null".
    return scheme_ + "://" + host();
  }
  return "null";
}

}  // namespace vemo::context
