/*
 * Turns a subscript such as "ij,jk->ik" into label lists, extents and strides that locate an input
 * element from the output and contraction indices. The text is first split into one label group
 * per input; a second stage matches the groups with the arrays' shapes, settles the output labels,
 * numbers all labels and assigns each axis stride to its label's number. Callers that already hold
 * split labels enter at the second stage. The inputs are read for their shape and strides, not for
 * their elements.
 */
#include <set>
#include <string>

#include "einsum.hpp"
#include "fatal.hpp"

namespace zelk {

namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == ' '; }

std::string quoted(const char* s) { return std::string("\"") + s + "\""; }

[[noreturn]] void expected_comma(int32_t n, const char* subscript) {
  fatal("einsum: expected ',' separating " + std::to_string(n) + " inputs in subscript " + quoted(subscript));
}

struct ParsedSubscript {
  std::vector<std::vector<EinsumLabel>> groups;
  bool explicit_output = false;
  std::vector<EinsumLabel> output;
};

ParsedSubscript parse(const char* s, int32_t n) {
  ParsedSubscript r;
  r.groups.resize(static_cast<size_t>(n));
  size_t g = 0;
  // Needs n of at least 1, or the unsigned subtraction would wrap; einsum_plan rejects smaller
  // counts before parsing.
  const size_t last = static_cast<size_t>(n) - 1;
  for (size_t p = 0; s[p] != '\0'; ++p) {
    const char c = s[p];
    if (is_space(c)) continue;
    if (c == ',') {
      // A ',' after the last group ends parsing: the output stays implicit.
      if (g == last) return r;
      ++g;
      continue;
    }
    // A '-' without '>' behind it falls through and becomes a label. Looking one byte ahead stays
    // in bounds because s[p] is not the terminator.
    if (c == '-' && s[p + 1] == '>') {
      if (g != last) expected_comma(n, s);
      r.explicit_output = true;
      for (size_t q = p + 2; s[q] != '\0'; ++q) {
        if (!is_space(s[q])) r.output.push_back(static_cast<EinsumLabel>(s[q]));
      }
      return r;
    }
    r.groups[g].push_back(static_cast<EinsumLabel>(c));
  }
  if (g != last) expected_comma(n, s);
  return r;
}

std::string label_text(EinsumLabel c) { return std::string(1, static_cast<char>(c)); }

}  // namespace

EinsumInputInfo einsum_input_info(int32_t tag, const void* input) {
  // The four kinds share the header; the tag picks the type to read it as.
  auto info = [input](auto* kind) -> EinsumInputInfo {
    auto* a = static_cast<decltype(kind)>(input);
    // Both pointers refer to the array's own storage, so they are usable only while the array
    // lives and keeps its shape.
    return {a->ndim(), a->shape.data(), a->strides.data()};
  };
  switch (static_cast<uint32_t>(tag)) {
    // The null pointers only carry a type into the lambda and are never dereferenced.
    case 0: return info(static_cast<const ArrayVar*>(nullptr));
    case 1: return info(static_cast<const ArrayInt*>(nullptr));
    case 2: return info(static_cast<const ArrayTerm*>(nullptr));
    case 3: return info(static_cast<const ArrayExpr*>(nullptr));
    default: fatal("einsum: unknown input type tag " + std::to_string(tag));
  }
}

EinsumPlan einsum_plan(const char* subscript, int32_t n_inputs, const int32_t* tags, const void* const* inputs) {
  if (n_inputs < 1) fatal("einsum: requires at least one input");
  ParsedSubscript parsed = parse(subscript, n_inputs);
  // An explicit but empty output, as in "ij->", passes a pointer to an empty vector, not null, so
  // every label is summed over.
  return einsum_plan_of_labels(std::move(parsed.groups),
                               parsed.explicit_output ? &parsed.output : nullptr, tags, inputs, subscript);
}

EinsumPlan einsum_plan_of_labels(std::vector<std::vector<EinsumLabel>> input_labels,
                                 const std::vector<EinsumLabel>* output, const int32_t* tags,
                                 const void* const* inputs, const char* subscript) {
  const int32_t n_inputs = static_cast<int32_t>(input_labels.size());
  EinsumPlan plan;
  plan.input_labels = std::move(input_labels);

  for (int32_t j = 0; j < n_inputs; ++j) {
    const EinsumInputInfo info = einsum_input_info(tags[j], inputs[j]);
    const std::vector<EinsumLabel>& labels = plan.input_labels[static_cast<size_t>(j)];
    if (info.ndim != labels.size()) {
      fatal("einsum: input " + std::to_string(j) + " has " + std::to_string(info.ndim) + " dims but subscript has " +
            std::to_string(labels.size()) + " labels (subscript=" + quoted(subscript) + ")");
    }
    for (uint64_t k = 0; k < info.ndim; ++k) {
      // The first axis with a label fixes its extent and later ones must agree, also within one
      // input: "ii" on a 3 by 4 array is fatal.
      const auto [it, fresh] = plan.extent_of.emplace(labels[k], info.shape[k]);
      if (!fresh && it->second != info.shape[k]) {
        fatal("einsum: inconsistent size for label '" + label_text(labels[k]) + "': " + std::to_string(it->second) +
              " vs " + std::to_string(info.shape[k]));
      }
    }
  }

  if (output != nullptr) {
    plan.output_labels = *output;
  } else {
    // The implicit output is the labels that occur exactly once over all inputs, ascending by the
    // map's order. "ij,jk" gives i and k; "ii" gives none, so a single element results.
    std::map<EinsumLabel, uint64_t> occurrences;
    for (const auto& labels : plan.input_labels) {
      for (EinsumLabel c : labels) ++occurrences[c];
    }
    for (const auto& [c, count] : occurrences) {
      if (count == 1) plan.output_labels.push_back(c);
    }
  }
  // Must come before the extents are looked up with operator[], which would silently insert an
  // unknown label with extent 0.
  for (EinsumLabel c : plan.output_labels) {
    if (plan.extent_of.count(c) == 0) fatal("einsum: output label '" + label_text(c) + "' not in any input");
  }

  const std::set<EinsumLabel> outputs(plan.output_labels.begin(), plan.output_labels.end());
  for (const auto& [c, extent] : plan.extent_of) {
    if (outputs.count(c) == 0) plan.contraction_labels.push_back(c);
  }
  const uint64_t n_out = plan.output_labels.size();
  for (uint64_t k = 0; k < n_out; ++k) plan.position_of[plan.output_labels[k]] = k;
  // Contraction labels are numbered after the output labels. For "ij,jk->ik", i is 0, k is 1 and j
  // is 2; subtracting n_out later turns j into contraction index 0.
  for (uint64_t m = 0; m < plan.contraction_labels.size(); ++m) plan.position_of[plan.contraction_labels[m]] = n_out + m;
  for (EinsumLabel c : plan.output_labels) plan.output_extents.push_back(plan.extent_of[c]);
  for (EinsumLabel c : plan.contraction_labels) plan.contraction_extents.push_back(plan.extent_of[c]);

  plan.output_strides.resize(static_cast<size_t>(n_inputs));
  plan.contraction_strides.resize(static_cast<size_t>(n_inputs));
  for (int32_t j = 0; j < n_inputs; ++j) {
    const EinsumInputInfo info = einsum_input_info(tags[j], inputs[j]);
    const auto& labels = plan.input_labels[static_cast<size_t>(j)];
    for (uint64_t k = 0; k < info.ndim; ++k) {
      const uint64_t p = plan.position_of[labels[k]];
      if (p < n_out) {
        // A label repeated within one input adds two entries with the same position; strides 3 and
        // 1 together describe a step of 4 along the diagonal.
        plan.output_strides[static_cast<size_t>(j)].emplace_back(p, info.strides[k]);
      } else {
        plan.contraction_strides[static_cast<size_t>(j)].emplace_back(p - n_out, info.strides[k]);
      }
    }
  }

  // The contraction count must fit 64 bits unless some extent is 0 (the
  // output count is checked when the result's shape is set).
  unsigned __int128 tuples = 1;
  // Zeros are looked for first so that extents 2^40, 2^40, 0 count as 0 tuples instead of failing
  // on the partial product. With no contraction labels the count stays 1.
  bool empty = false;
  for (uint64_t e : plan.contraction_extents) empty = empty || e == 0;
  for (uint64_t e : plan.contraction_extents) {
    if (empty) break;
    tuples *= e;
    if (tuples > UINT64_MAX) fatal("einsum: the contraction count overflows 64 bits");
  }
  plan.contraction_count = empty ? 0 : static_cast<uint64_t>(tuples);
  return plan;
}

}  // namespace zelk
