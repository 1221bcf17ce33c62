/*
 * Hands out variable indices and turns literals back into text. name_slot_ has one entry per
 * variable, so its size is the next free index. An entry gives the position in single_names_ for a
 * variable created alone and is kNoVar for a block member, whose text is built from the block's
 * name and shape. Stored names start with "~", which a literal without negation skips. The
 * functions that add variables change the tables under the mutex and publish the new count last.
 */
#include "var_registry.hpp"

#include <algorithm>
#include <cstdio>

#include "fatal.hpp"

namespace zelk {

namespace {
std::atomic<uint32_t> auto_name_counter{0};
}

std::string auto_var_name() {
  char buf[16];
  // Concurrent callers get different numbers, and nothing else is ordered by the counter, so
  // relaxed is enough. The longest text, "{4294967295}", fits the buffer.
  std::snprintf(buf, sizeof buf, "{%u}", auto_name_counter.fetch_add(1, std::memory_order_relaxed));
  return buf;
}

VarRegistry& VarRegistry::instance() {
  static VarRegistry registry;
  return registry;
}

uint64_t checked_extent_product(const uint64_t* extents, uint64_t n_extents, const char* what) {
  // An extent 0 anywhere means no members, whatever the other extents.
  if (std::find(extents, extents + n_extents, uint64_t(0)) != extents + n_extents) return 0;
  // Starting at 1 gives a block without extents one member, printed without brackets.
  uint64_t product = 1;
  for (uint64_t i = 0; i < n_extents; ++i) {
    if (__builtin_mul_overflow(product, extents[i], &product)) fatal(what);
  }
  return product;
}

vindex_t VarRegistry::add_var(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t index = name_slot_.size();
  if (index >= kMaxVars) fatal("VarRegistry: index overflow");
  single_names_.emplace_back(std::string("~") + name);
  name_slot_.push_back(static_cast<uint32_t>(single_names_.size() - 1));
  var_count_.store(name_slot_.size(), std::memory_order_release);
  return static_cast<vindex_t>(index);
}

vindex_t VarRegistry::add_var_block(const char* name, const uint64_t* extents, uint64_t n_extents) {
  const uint64_t count = checked_extent_product(extents, n_extents, "VarRegistry: index overflow");
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t first = name_slot_.size();
  // Compared by subtraction because first + count could wrap; first never exceeds kMaxVars, so the
  // difference cannot.
  if (count > kMaxVars - first) fatal("VarRegistry: index overflow");
  // Everything that can fail comes before the registry changes, so a failed
  // allocation leaves no block record without its members.
  Block block{first, count, std::string("~") + name, std::vector<uint64_t>(extents, extents + n_extents)};
  // Growing here (0, 1, 3, 7, ...) means the push_back below needs no allocation once the members
  // exist.
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 1);
  name_slot_.resize(first + count, kNoVar);
  blocks_.push_back(std::move(block));
  var_count_.store(name_slot_.size(), std::memory_order_release);
  return static_cast<vindex_t>(first);
}

uint64_t VarRegistry::add_varint_name(const char* name, const uint64_t* extents, uint64_t n_extents) {
  const uint64_t count = checked_extent_product(extents, n_extents, "VarRegistry: index overflow");
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t position = varint_names_.size();
  varint_names_.push_back(VarIntName{position, count, name,
                                     std::vector<uint64_t>(extents, extents + n_extents)});
  return position;
}

const char* VarRegistry::name_of(vindex_t literal) const {
  const uint64_t v = var_of(literal);
  const bool negated = (literal & kNegBit) != 0;
  if (v >= name_slot_.size()) return "?";
  // Blocks are disjoint and ordered by first index, so the only block that can
  // hold v is the last one starting at or before it.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), v,
                             [](uint64_t value, const Block& b) { return value < b.first_index; });
  if (it != blocks_.begin()) {
    const Block& b = *(it - 1);
    if (v - b.first_index < b.count) {
      thread_local std::string text;
      text.assign(b.name, negated ? 0 : 1, std::string::npos);
      uint64_t r = v - b.first_index;
      // Row-major, last index fastest: for shape {2,3} and offset 5 the stride goes 6 to 3, giving
      // 5 / 3 = 1 with 2 left, then to 1, giving 2, so "[1][2]".
      uint64_t stride = b.count;
      char buf[32];
      for (uint64_t extent : b.shape) {
        stride /= extent;  // extents are non-zero: the block has members
        std::snprintf(buf, sizeof buf, "[%lu]", static_cast<unsigned long>(r / stride));
        text += buf;
        r %= stride;
      }
      // This text is overwritten by the next block member named on the same thread, so a caller
      // that needs two names must copy the first.
      return text.c_str();
    }
  }
  const uint32_t slot = name_slot_[v];
  if (slot == kNoVar) return "?";
  const std::string& stored = single_names_[slot];
  return stored.c_str() + (negated ? 0 : 1);
}

void VarRegistry::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Indices start again at 0, so literals and name pointers obtained earlier must not be used
  // afterwards. The automatic-name counter keeps running.
  name_slot_.clear();
  single_names_.clear();
  blocks_.clear();
  varint_names_.clear();
  var_count_.store(0, std::memory_order_release);
}

}  // namespace zelk
