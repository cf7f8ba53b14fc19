#include "framework/ipc/json_parse.h"

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

namespace vemo::ipc {
namespace {

using Object = Json::object_t;
// The vector under an object: the object's own operator[] takes keys.
using Members = Object::Container;
constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// The members of one object being read, by key: the object keeps its members
// in a vector in the order read and finds a key by walking it, so a reader
// that asked it for every new member would take time quadratic in their
// number. The index holds positions in the vector and hashes the keys stored
// there, so it copies no key and survives the vector's reallocations.
class MemberIndex {
 public:
  explicit MemberIndex(const Members& object) : members_(0, Hash{&object}, Equal{&object}) {
    members_.reserve(object.size() * 2);
    for (std::size_t i = 0; i < object.size(); ++i) members_.insert(i);
  }

  // The position of the member named `key`, kAbsent when there is none.
  std::size_t find(std::string_view key) const {
    auto it = members_.find(key);
    return it == members_.end() ? kAbsent : *it;
  }
  void added(std::size_t position) { members_.insert(position); }

 private:
  struct Hash {
    using is_transparent = void;
    const Members* object;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
    std::size_t operator()(std::size_t position) const {
      return (*this)(std::string_view((*object)[position].first));
    }
  };
  struct Equal {
    using is_transparent = void;
    const Members* object;
    std::string_view key(std::size_t position) const { return (*object)[position].first; }
    std::string_view key(std::string_view k) const { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return key(a) == key(b);
    }
  };
  std::unordered_set<std::size_t, Hash, Equal> members_;
};

// Objects up to this size are searched by walking them; larger ones get an
// index. Most objects are small, and walking a few members is cheaper than
// hashing.
constexpr std::size_t kIndexFrom = 16;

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
    Frame& frame = open_.back();
    Json& parent = *frame.value;
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key keeps its first place and takes the last value.
    Members& object = parent.get_ref<Object&>();
    std::size_t at = kAbsent;
    if (frame.index) {
      at = frame.index->find(key_);
    } else {
      for (std::size_t i = 0; i < object.size(); ++i) {
        if (object[i].first == key_) {
          at = i;
          break;
        }
      }
    }
    if (at != kAbsent) {
      object[at].second = std::move(value);
      return &object[at].second;
    }
    object.emplace_back(std::move(key_), std::move(value));
    if (frame.index) {
      frame.index->added(object.size() - 1);
    } else if (object.size() >= kIndexFrom) {
      frame.index = std::make_unique<MemberIndex>(object);
    }
    return &object.back().second;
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
    if (level > 0 && open_.back().value->is_object()) place = key_;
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
    Json* added = add(std::move(empty));
    open_.push_back(Frame{added, nullptr});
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
  bool has_root_ = false;  // false when the whole text was too deep
  struct Frame {
    Json* value;
    std::unique_ptr<MemberIndex> index;  // objects past kIndexFrom members only
  };
  std::vector<Frame> open_;  // the open containers, outermost first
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
