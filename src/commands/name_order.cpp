#include "src/commands/name_order.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace vemo::app::local {

std::string name_sort_key(std::string_view name) {
  // The root locale gives the language-neutral full mapping (no Turkish or
  // Lithuanian special cases), with Final_Sigma taken from the context.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  text.toLower(icu::Locale::getRoot());
  std::string key;
  text.toUTF8String(key);
  return key;
}

}  // namespace vemo::app::local
