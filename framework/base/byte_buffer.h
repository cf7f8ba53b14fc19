// ByteBuffer: a block of bytes of a fixed size, owned by one holder at a time.
// Made for answers that are filled once and then handed on whole (a decoded
// file on its way to the web view): moving it never copies the bytes, and a
// buffer made with a size is not cleared first, because its filler writes
// every byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace vemo {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // `size` bytes whose values are undefined until written.
  explicit ByteBuffer(std::size_t size)
      : bytes_(size == 0 ? nullptr : std::make_unique_for_overwrite<std::uint8_t[]>(size)),
        size_(size) {}

  static ByteBuffer copy_of(std::span<const std::uint8_t> bytes) {
    ByteBuffer b(bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.data());
    return b;
  }
  static ByteBuffer copy_of(std::string_view text) {
    return copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  ByteBuffer(ByteBuffer&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::span<const std::uint8_t> span() const { return {data(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size_}; }

  friend bool operator==(const ByteBuffer& a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a.span(), b);
  }
  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) { return a == b.span(); }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace vemo
