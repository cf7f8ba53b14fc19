#include "framework/ipc/json_parse.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace vemo::ipc {
namespace {

// Builds the value from the reader's events, keeping a stack of the open
// containers. A container that would pass the bound is skipped with all it
// holds (only its nesting is counted), and reading goes on after it, so the
// rest of the text is still read.
class BoundedBuilder {
 public:
  using string_t = Json::string_t;

  explicit BoundedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool key(string_t& k) {
    if (skipping_ == 0) key_ = std::move(k);
    return true;
  }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) {
    failed_ = true;
    return false;
  }

  ParsedJson finish(bool parsed) {
    ParsedJson out;
    if (!parsed || failed_ || !has_root_) {
      out.value = Json(Json::value_t::discarded);
    } else {
      out.value = std::move(root_);
    }
    out.too_deep = too_deep_;
    out.too_deep_at = std::move(too_deep_at_);
    return out;
  }

 private:
  // Adds a finished value to the open container (or makes it the whole
  // value); answers where it now lives.
  Json* add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      has_root_ = true;
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json value) {
    if (skipping_ == 0) add(std::move(value));
    return true;
  }

  bool open(Json empty) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    // The new container's level below the top one (0 for the top itself) and
    // the place it takes in its parent.
    const std::size_t level = open_.size();
    std::optional<std::string> place;
    if (level > 0 && open_.back()->is_object()) place = key_;
    if (level + 1 > max_depth_) {
      if (!too_deep_) {
        too_deep_ = true;
        too_deep_at_ = places_;
        if (level > 0 && too_deep_at_.size() < 2) too_deep_at_.push_back(std::move(place));
      }
      skipping_ = 1;
      return true;
    }
    if (level > 0 && level <= 2) places_.push_back(std::move(place));
    open_.push_back(add(std::move(empty)));
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    if (open_.empty()) return false;  // the reader never sends an unmatched end
    open_.pop_back();
    const std::size_t level = open_.size();  // the level of the container just closed
    if (level > 0 && level <= 2) places_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Json root_;
  bool has_root_ = false;    // false when the whole text was too deep
  std::vector<Json*> open_;  // the open containers, outermost first
  // places_[i]: the place of open_[i + 1] in open_[i], for the top two levels.
  std::vector<std::optional<std::string>> places_;
  string_t key_;              // the key of the member being read
  std::size_t skipping_ = 0;  // open containers inside the one being skipped, itself included
  bool too_deep_ = false;
  std::vector<std::optional<std::string>> too_deep_at_;
  bool failed_ = false;
};

}  // namespace

ParsedJson parse_json(std::string_view text, std::size_t max_depth) {
  BoundedBuilder builder(max_depth);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &builder);
  } catch (const Json::exception&) {
    parsed = false;  // sizes the value type cannot hold
  }
  return builder.finish(parsed);
}

}  // namespace vemo::ipc
