#include "framework/context/semver.h"

#include <charconv>

namespace vemo::context {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return make_error("invalid " + std::string(what) + " number");
  if (part.size() > 1 && part.front() == '0') {
    return make_error("leading zero in " + std::string(what) + " number");
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return make_error(std::string(what) + " number out of range");
  }
  return value;
}

// Splits "a.b.c" into identifiers; every identifier non-empty and of [0-9A-Za-z-].
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_rule,
                                                   std::string_view what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return make_error("empty " + std::string(what) + " identifier");
    for (char c : id) {
      if (!is_ident_char(c)) return make_error("invalid character in " + std::string(what));
    }
    if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') {
      return make_error("leading zero in " + std::string(what) + " identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  const std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), false, "build metadata");
    if (!build)
      return make_error("invalid version \"" + std::string(text) + "\": " + build.error());
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  const std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true, "pre-release");
    if (!pre) return make_error("invalid version \"" + std::string(text) + "\": " + pre.error());
    v.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return make_error("invalid version \"" + std::string(text) +
                        "\": expected major.minor.patch");
    }
    const std::string_view part = core.substr(start, last ? std::string_view::npos : dot - start);
    auto n = parse_number(part, names[i]);
    if (!n) return make_error("invalid version \"" + std::string(text) + "\": " + n.error());
    *fields[i] = *n;
    start = dot + 1;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  join('-', pre_release);
  join('+', build);
  return out;
}

std::strong_ordering SemVer::precedence(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without a pre-release ranks above one with it.
  if (pre_release.empty() || other.pre_release.empty()) {
    return pre_release.empty() <=> other.pre_release.empty();
  }
  const std::size_t n = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& a = pre_release[i];
    const std::string& b = other.pre_release[i];
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
      if (auto c = a.size() <=> b.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = a.compare(b) <=> 0; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.compare(b) <=> 0; c != 0) {
      return c;
    }
  }
  return pre_release.size() <=> other.pre_release.size();
}

}  // namespace vemo::context
