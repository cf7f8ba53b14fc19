// A shell-style glob over a whole label: "*" any run of characters, "?" one
// character, "[...]" a class with ranges ("[a-z]") and negation ("[!0-9]").
// Case-sensitive; "/" and a leading "." are ordinary characters; there is no
// escape character (a literal "*" is written "[*]"). Immutable and thread-safe
// once compiled.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/result.h"

namespace vemo::context {

class GlobPattern {
 public:
  // Fails for an unterminated class ("[ab"), an empty class ("[]" alone), or
  // a range whose ends are reversed ("[z-a]").
  static Result<GlobPattern> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { kLiteral, kAnyOne, kAnyRun, kClass };
    Kind kind = Kind::kLiteral;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;  // inclusive
  };

  bool token_matches(const Token& token, char c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace vemo::context
