#include "einsum_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelk {

namespace {

// Weights of the work estimate, in steps of one operand of one index tuple
// (an offset and a factor read): building and storing a product term costs
// several, adding an integer product one, and making and destroying an
// element of an intermediate several (an integer element one).
constexpr double kTermWork = 8;
constexpr double kElementWork = 4;
// One pass over this many index tuples or fewer is quick whatever the order.
constexpr double kMinPairingTuples = 99999;
// A pair is taken only when it and one pass over the rest are estimated at
// most this share of one pass over everything.
constexpr double kRequiredShare = 0.5;

using Labels = std::vector<EinsumLabel>;

void add_unique(Labels& set, const Labels& labels) {
  for (EinsumLabel c : labels) {
    if (std::find(set.begin(), set.end(), c) == set.end()) set.push_back(c);
  }
}

// The product of the labels' extents: 0 when one is 0; as a double, so an
// estimate never wraps (it may reach infinity).
double tuples_of(const Labels& labels, const std::map<EinsumLabel, uint64_t>& extent_of) {
  double n = 1;
  for (EinsumLabel c : labels) {
    const uint64_t e = extent_of.at(c);
    if (e == 0) return 0;
    n *= static_cast<double>(e);
  }
  return n;
}

// count * density, 0 when either is 0 (also for an infinite count).
double times(double count, double density) { return count == 0 || density == 0 ? 0 : count * density; }

}  // namespace

double einsum_one_pass_work(const std::vector<const EinsumOperandEstimate*>& ops,
                            const std::map<EinsumLabel, uint64_t>& extent_of) {
  Labels labels;
  for (const EinsumOperandEstimate* op : ops) add_unique(labels, op->labels);
  const double tuples = tuples_of(labels, extent_of);
  double terms = tuples;
  bool integer = true;
  for (const EinsumOperandEstimate* op : ops) {
    terms = times(terms, op->density);
    integer = integer && op->integer;
  }
  return times(tuples, static_cast<double>(ops.size())) + (integer ? 1 : kTermWork) * terms;
}

std::optional<EinsumPair> einsum_next_pair(const std::vector<EinsumOperandEstimate>& ops,
                                           const std::map<EinsumLabel, uint64_t>& extent_of,
                                           const std::vector<EinsumLabel>& output_labels, bool forced) {
  if (ops.size() < 3) return std::nullopt;
  std::vector<const EinsumOperandEstimate*> all;
  Labels every_label;
  for (const EinsumOperandEstimate& op : ops) {
    all.push_back(&op);
    add_unique(every_label, op.labels);
  }
  if (!forced && tuples_of(every_label, extent_of) <= kMinPairingTuples) return std::nullopt;

  // The pair after which the estimated work of everything left (the pair
  // and one pass over the rest) is least; of equals, the one with the
  // smaller intermediate.
  std::optional<EinsumPair> best;
  double best_size = std::numeric_limits<double>::infinity();
  double best_work = std::numeric_limits<double>::infinity();
  for (size_t a = 0; a < ops.size(); ++a) {
    for (size_t b = a + 1; b < ops.size(); ++b) {
      Labels joint;
      add_unique(joint, ops[a].labels);
      add_unique(joint, ops[b].labels);
      EinsumOperandEstimate merged;
      for (EinsumLabel c : joint) {
        bool needed = std::find(output_labels.begin(), output_labels.end(), c) != output_labels.end();
        for (size_t k = 0; k < ops.size() && !needed; ++k) {
          needed = k != a && k != b && std::find(ops[k].labels.begin(), ops[k].labels.end(), c) != ops[k].labels.end();
        }
        if (needed) merged.labels.push_back(c);
      }
      std::sort(merged.labels.begin(), merged.labels.end());
      merged.integer = ops[a].integer && ops[b].integer;
      const double elements = tuples_of(merged.labels, extent_of);
      const double terms = times(times(tuples_of(joint, extent_of), ops[a].density), ops[b].density);
      if (elements == 0 || terms == 0) {
        merged.density = 0;
      } else {
        merged.density = std::isinf(elements) ? 1 : terms / elements;
        if (merged.integer) merged.density = std::min(merged.density, 1.0);
      }
      const double size = elements + (merged.integer ? 0 : terms);

      std::vector<const EinsumOperandEstimate*> rest = {&merged};
      for (size_t k = 0; k < ops.size(); ++k) {
        if (k != a && k != b) rest.push_back(&ops[k]);
      }
      const double work = einsum_one_pass_work({&ops[a], &ops[b]}, extent_of) +
                          (merged.integer ? 1 : kElementWork) * elements + einsum_one_pass_work(rest, extent_of);
      if (!best || work < best_work || (work == best_work && size < best_size)) {
        best = EinsumPair{a, b, merged.labels};
        best_size = size;
        best_work = work;
      }
    }
  }
  if (!forced && !(best_work <= kRequiredShare * einsum_one_pass_work(all, extent_of))) return std::nullopt;
  return best;
}

}  // namespace zelk
