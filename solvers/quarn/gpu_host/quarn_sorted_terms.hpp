// The terms of degree 2 and more as term-guided targets use them: one
// reference per literal of every such term, sorted so that the references
// whose variable going 0 -> 1 lowers the energy most (with the term's other
// literals true) come first. A target repairs a pool member along this list
// by making the terms of the first unsatisfied references true.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "delta_model.hpp"
#include "quarn_device_records.hpp"

namespace zelk::quarn {

struct TermGroupView {
  uint32_t degree = 0;            // literals per term
  uint64_t count = 0;             // terms
  const uint32_t* vars = nullptr;  // count x degree literals, bit 31 = negated
};

struct TermRef {
  uint32_t group = 0;
  uint64_t term = 0;
  uint8_t position = 0;
};

class SortedTermList {
 public:
  static constexpr uint32_t kNegBit = 0x80000000u;

  std::vector<TermRef> refs;
  std::vector<TermGroupView> groups;

  // Every degree slot from 1 on (terms of 2 or more literals) that holds terms.
  template <class C, class E>
  static SortedTermList from_model(const BasicDeltaModel<C, E>& m) {
    SortedTermList list;
    std::vector<uint32_t> slot_of_group;
    for (uint32_t s = 1; s < m.slot_count_; ++s) {
      const uint64_t count = m.term_counts_[s];
      if (count == 0) continue;
      const uint32_t degree = s + 1;
      const auto group = uint32_t(list.groups.size());
      list.groups.push_back(TermGroupView{degree, count, m.term_vars_[s]});
      slot_of_group.push_back(s);
      for (uint64_t t = 0; t < count; ++t) {
        for (uint32_t p = 0; p < degree; ++p) list.refs.push_back(TermRef{group, t, uint8_t(p)});
      }
    }
    // Key: the term's coefficient, negated at a negated literal (unsigned
    // negation, so the most negative 128-bit value wraps instead of trapping).
    auto key = [&](const TermRef& r) {
      const TermGroupView& g = list.groups[r.group];
      const i128 c = i128(m.term_coeffs_[slot_of_group[r.group]][r.term]);
      return (g.vars[r.term * g.degree + r.position] & kNegBit) ? i128(-static_cast<unsigned __int128>(c)) : c;
    };
    std::sort(list.refs.begin(), list.refs.end(), [&](const TermRef& a, const TermRef& b) { return key(a) < key(b); });
    return list;
  }

  bool empty() const { return refs.empty(); }

  // The reference's own literal is tested as a plain literal (bit 0 is
  // unsatisfied); otherwise the term is unsatisfied when another literal is false.
  bool is_unsatisfied(const TermRef& ref, const uint64_t* bits) const {
    const TermGroupView& g = groups[ref.group];
    const uint32_t* lits = g.vars + ref.term * g.degree;
    if (!bit(bits, lits[ref.position] & ~kNegBit)) return true;
    if (g.degree == 1) return false;
    for (uint32_t p = 0; p < g.degree; ++p) {
      if (p == ref.position) continue;
      if (bit(bits, lits[p] & ~kNegBit) == bool(lits[p] & kNegBit)) return true;
    }
    return false;
  }

  // Sets the reference's variable to 1 and every other literal of the term
  // true, unless a variable already fixed by an earlier reference disagrees.
  bool try_apply(const TermRef& ref, uint64_t* bits, std::vector<int8_t>& assigned) const {
    const TermGroupView& g = groups[ref.group];
    const uint32_t* lits = g.vars + ref.term * g.degree;
    const uint32_t v = lits[ref.position] & ~kNegBit;
    if (assigned[v] == 0) return false;
    for (uint32_t p = 0; p < g.degree; ++p) {
      if (p == ref.position) continue;
      const int8_t want = (lits[p] & kNegBit) ? 0 : 1;
      const int8_t a = assigned[lits[p] & ~kNegBit];
      if (a != -1 && a != want) return false;
    }
    assigned[v] = 1;
    set_bit(bits, v, true);
    for (uint32_t p = 0; p < g.degree; ++p) {
      if (p == ref.position) continue;
      const int8_t want = (lits[p] & kNegBit) ? 0 : 1;
      assigned[lits[p] & ~kNegBit] = want;
      set_bit(bits, lits[p] & ~kNegBit, want == 1);
    }
    return true;
  }

 private:
  static bool bit(const uint64_t* bits, uint32_t v) { return (bits[v / 64] >> (v % 64)) & 1; }
  static void set_bit(uint64_t* bits, uint32_t v, bool on) {
    const uint64_t m = uint64_t(1) << (v % 64);
    bits[v / 64] = on ? (bits[v / 64] | m) : (bits[v / 64] & ~m);
  }
};

}  // namespace zelk::quarn
