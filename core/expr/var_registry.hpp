// The process-wide registry of variables: hands out consecutive indices and
// keeps the names used to print them.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "numeric.hpp"

namespace zelk {

class VarRegistry {
 public:
  // Variable indices use 31 bits; bit 31 of a literal marks negation. The
  // last 31-bit index is not handed out: its negated literal would be
  // 0xFFFFFFFF, the empty-slot and end-of-list mark.
  static constexpr uint64_t kMaxVars = (uint64_t{1} << 31) - 1;

  struct Block {
    uint64_t first_index;
    uint64_t count;
    std::string name;  // "~" followed by the block's name
    std::vector<uint64_t> shape;
  };
  struct VarIntName {
    uint64_t position;
    uint64_t element_count;
    std::string name;
    std::vector<uint64_t> shape;
  };

  static VarRegistry& instance();

  vindex_t add_var(const char* name);
  vindex_t add_var_block(const char* name, const uint64_t* extents, uint64_t n_extents);
  uint64_t add_varint_name(const char* name, const uint64_t* extents, uint64_t n_extents);
  // Text of a literal: "x", "~x", "q[1][2]", or "?" for an unknown index.
  const char* name_of(vindex_t literal) const;
  uint64_t count() const { return var_count_.load(std::memory_order_acquire); }
  void reset();

  const std::vector<Block>& blocks() const { return blocks_; }

 private:
  VarRegistry() = default;

  // Per variable: the position of its own name in single_names_, or kNoVar for
  // a block member (whose name is empty).
  std::vector<uint32_t> name_slot_;
  // Names of variables created alone, stored as "~" + name; a deque so that the
  // returned text stays put while other names are added.
  std::deque<std::string> single_names_;
  std::vector<Block> blocks_;
  std::vector<VarIntName> varint_names_;
  std::atomic<uint64_t> var_count_{0};
  mutable std::mutex mutex_;
};

// Product of extents, 1 for none, 0 when any extent is 0; otherwise aborts with the registry's overflow message
// when it does not fit 64 bits.
uint64_t checked_extent_product(const uint64_t* extents, uint64_t n_extents, const char* what);

// "{n}" with the next value of the process-wide automatic-name counter.
std::string auto_var_name();

// A null or empty name stands for an automatic one.
inline bool is_unnamed(const char* name) { return name == nullptr || name[0] == '\0'; }

}  // namespace zelk
