// The fuzz input read as a stream of small choices. Past its end every read
// gives 0, so any byte string is a complete program.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zelk_fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A value in [0, n), n > 0.
  uint32_t below(uint32_t n) { return byte() % n; }
  bool flag() { return (byte() & 1) != 0; }
  uint64_t word() {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | byte();
    return w;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace zelk_fuzz
