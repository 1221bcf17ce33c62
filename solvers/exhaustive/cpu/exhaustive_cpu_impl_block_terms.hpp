// Terms of degree 3 and more as the block walk of QuadWalk sees them. The
// lowest L order positions (the block) run through all their values while the
// others (the high positions) stay fixed, so each term splits into its high
// part H (the product of its high literals, fixed in a block) and its low part
// (a function of the block pattern g):
// - no low literal: the term changes only the energy at g = 0;
// - one low literal l_p = z + s g_p: it adds c H s to the field of p;
// - two or more: it adds c H [low literals true under g] to the block table.
// H changes only when one of the term's high variables flips while the other
// high literals are true, so each high position lists the terms it shares
// with low positions, and its flip adds or subtracts their coefficient to one
// field or to the table entries of the patterns that make the low part true
// (a sub-cube of the block). Nothing here reads the low bits: the fields and
// the table stay exact whatever the walk does with the low positions.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace zelk::exhaustive {

inline constexpr uint32_t kBlockBits = 8;

template <class U>
struct BlockTerms {
  // One high variable's occurrence in a term that has low literals.
  struct Entry {
    uint64_t need_one;   // the term's other high variables whose literal is plain
    uint64_t need_zero;  // ... and negated
    U coeff;             // one low literal: c * s of that literal; more: c
    bool negated;        // the high variable's own literal
    bool single;         // exactly one low literal
    uint8_t low;         // single: its position; else the positions that must be 1
    uint8_t free;        // the low positions the term does not read
  };
  std::vector<uint64_t> start;  // per order position, n + 1
  std::vector<Entry> entries;
  std::array<U, kBlockBits> field0{};  // the fields' share at the all-zero assignment
  bool moves_table = false;            // some high flip changes the table

  // Calls add(pattern) for every block pattern that makes the low part of a
  // term with literals `one` (must be 1) and the rest of `~free` (must be 0)
  // true.
  template <class Add>
  static void for_each_pattern(uint8_t one, uint8_t free, Add&& add) {
    uint32_t sub = 0;
    do {
      add(uint32_t(one) | sub);
      sub = (sub - free) & free;
    } while (sub != 0);
  }

  // Reads every term of degree 3 and more; `pos` maps variables to order
  // positions, positions below `low` form the block. `table` (indexed by
  // Gray-code step, `step_of` maps block patterns to steps) receives the
  // terms whose high part is true at the all-zero assignment.
  template <class E, class Model>
  void build(const Model& dm, const std::vector<uint32_t>& pos, uint32_t low, const uint8_t* step_of, U* table) {
    const uint32_t n = dm.var_count_;
    std::vector<std::vector<Entry>> by_pos(n);
    const uint8_t block_mask = uint8_t((1u << low) - 1);
    for (uint32_t d = 3; d <= dm.slot_count_; ++d) {
      const uint64_t count = dm.term_counts_[d - 1];
      const uint32_t* lits = dm.term_vars_[d - 1];
      for (uint64_t t = 0; t < count; ++t) {
        const U c = U(E(dm.term_coeffs_[d - 1][t]));
        uint64_t hi_one = 0, hi_zero = 0;
        uint8_t lo_one = 0, lo_zero = 0;
        for (uint32_t i = 0; i < d; ++i) {
          const uint32_t l = lits[t * d + i], v = l & 0x7FFFFFFFu;
          const bool neg = l >> 31;
          if (pos[v] < low) {
            (neg ? lo_zero : lo_one) |= uint8_t(1u << pos[v]);
          } else {
            (neg ? hi_zero : hi_one) |= uint64_t{1} << v;
          }
        }
        const uint8_t lo_all = lo_one | lo_zero;
        // A term with some variable both plain and negated is always 0.
        if (lo_all == 0 || (lo_one & lo_zero) || (hi_one & hi_zero)) continue;
        const bool single = __builtin_popcount(lo_all) == 1;
        const U value = single && lo_zero ? U(0) - c : c;
        const bool high_true_at_zero = hi_one == 0;
        if (single) {
          if (high_true_at_zero) field0[__builtin_ctz(lo_all)] += value;
        } else if (high_true_at_zero) {
          for_each_pattern(lo_one, uint8_t(block_mask & ~lo_all), [&](uint32_t g) { table[step_of[g]] += c; });
        }
        for (uint64_t h = hi_one | hi_zero; h != 0; h &= h - 1) {
          const uint32_t v = uint32_t(__builtin_ctzll(h));
          const uint64_t bit = uint64_t{1} << v;
          by_pos[pos[v]].push_back(Entry{hi_one & ~bit, hi_zero & ~bit, value, bool(hi_zero & bit), single,
                                         single ? uint8_t(__builtin_ctz(lo_all)) : lo_one,
                                         uint8_t(block_mask & ~lo_all)});
          moves_table = moves_table || !single;
        }
      }
    }
    start.assign(std::size_t(n) + 1, 0);
    for (uint32_t q = 0; q < n; ++q) {
      entries.insert(entries.end(), by_pos[q].begin(), by_pos[q].end());
      start[q + 1] = entries.size();
    }
  }

  // The flip of high position q (variable bits `x` before the flip, the
  // variable rising when `rising`): updates the low fields and the table,
  // indexed through `step_of` (block pattern -> its Gray-code step).
  void flip(uint32_t q, uint64_t x, bool rising, std::array<U, kBlockBits>& field, U* table,
            const uint8_t* step_of) const {
    for (uint64_t e = start[q]; e < start[q + 1]; ++e) {
      const Entry& t = entries[e];
      if ((x & t.need_one) != t.need_one || (x & t.need_zero) != 0) continue;
      const U d = rising != t.negated ? t.coeff : U(0) - t.coeff;
      if (t.single) {
        field[t.low] += d;
      } else {
        for_each_pattern(t.low, t.free, [&](uint32_t g) { table[step_of[g]] += d; });
      }
    }
  }
};

}  // namespace zelk::exhaustive
