/*
 * Compiles a glob text once into a flat list of tokens, then matches whole labels against that
 * list. compile walks the text one character at a time: it folds runs of '*' into a single kAnyRun
 * token and turns a bracket class into inclusive byte ranges, with an optional negation. matches
 * steps through the tokens and the label together and keeps a single saved backtrack point.
 * token_matches decides each token that stands for one character.
 */
#include "framework/context/glob_pattern.h"

namespace vemo::context {

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
  GlobPattern pattern;
  pattern.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Token token;
    if (c == '*') {
      // Runs of "*" mean the same as one.
      if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::kAnyRun) continue;
      token.kind = Token::Kind::kAnyRun;
    } else if (c == '?') {
      token.kind = Token::Kind::kAnyOne;
    } else if (c == '[') {
      token.kind = Token::Kind::kClass;
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      while (j < text.size()) {
        // A "]" right after the opening (or after "!") is a member, not the end.
        if (text[j] == ']' && j > first) {
          closed = true;
          break;
        }
        // Casting to unsigned char makes bytes of 0x80 and above compare as 128 to 255, the same
        // way token_matches compares them.
        const auto lo = static_cast<unsigned char>(text[j]);
        // A '-' starts a range only when a third character follows and it is not ']'. In "[a-]",
        // for example, both 'a' and '-' become single members.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          const auto hi = static_cast<unsigned char>(text[j + 2]);
          if (hi < lo) {
            return make_error("invalid pattern \"" + std::string(text) +
                              "\": reversed range in class");
          }
          token.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          token.ranges.emplace_back(lo, lo);
          ++j;
        }
      }
      if (!closed) {
        return make_error("invalid pattern \"" + std::string(text) +
                          "\": unterminated character class");
      }
      // Leaves i on the closing ']'; the for loop's ++i then steps past it.
      i = j;
    } else {
      token.literal = c;
    }
    pattern.tokens_.push_back(std::move(token));
  }
  return pattern;
}

// kAnyRun is never handed here by matches, which handles stars itself; the final return false
// covers it.
bool GlobPattern::token_matches(const Token& token, char c) const {
  switch (token.kind) {
    case Token::Kind::kLiteral: return token.literal == c;
    case Token::Kind::kAnyOne: return true;
    case Token::Kind::kClass: {
      const auto u = static_cast<unsigned char>(c);
      bool in = false;
      for (const auto& [lo, hi] : token.ranges) {
        if (u >= lo && u <= hi) {
          in = true;
          break;
        }
      }
      // A negated class flips the membership result: "[!0-5]" accepts '6' and rejects '2'.
      return in != token.negated;
    }
    case Token::Kind::kAnyRun: break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view label) const {
  // Greedy match with one backtrack point per "*": linear in practice.
  std::size_t t = 0;
  std::size_t s = 0;
  std::size_t star_t = std::string_view::npos;
  std::size_t star_s = 0;
  while (s < label.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::kAnyRun) {
      star_t = t++;
      star_s = s;
    } else if (t < tokens_.size() && token_matches(tokens_[t], label[s])) {
      ++t;
      ++s;
    } else if (star_t != std::string_view::npos) {
      t = star_t + 1;
      s = ++star_s;
    } else {
      // A mismatch with no star seen yet cannot be recovered, so the label fails at once.
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::kAnyRun) ++t;
  return t == tokens_.size();
}

}  // namespace vemo::context
