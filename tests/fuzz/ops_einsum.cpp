// Tensor contraction with random subscripts over one to three arrays of
// any kinds: explicit and implicit outputs, repeated labels (diagonals),
// blanks, integer and expression results, against the reference sum of
// products.
#include <map>

#include "array_kinds.hpp"
#include "fuzz_ops.hpp"

namespace zelk_fuzz {

namespace {

// Labels are bytes ordered as signed 8-bit values.
bool label_less(char a, char b) { return static_cast<int8_t>(a) < static_cast<int8_t>(b); }

void einsum(State& st) {
  const uint32_t n_inputs = 1 + st.in.below(3);
  std::vector<const ArraySlot*> inputs;
  for (uint32_t j = 0; j < n_inputs; ++j) {
    const ArraySlot* a = pick_array(st);
    if (a == nullptr) return;
    inputs.push_back(a);
  }
  // Labels per axis: a label seen before with the same extent, or a new one.
  static constexpr char kAlphabet[] = {'i', 'j', 'k', 'A', 'b', '-', '>', '\x90', '7'};
  std::map<char, uint64_t> extent_of;
  std::vector<std::string> groups(n_inputs);
  std::map<char, int> occurrences;
  for (uint32_t j = 0; j < n_inputs; ++j) {
    for (uint64_t e : inputs[j]->shape) {
      char label = 0;
      const uint8_t choice = st.in.byte();
      for (size_t t = 0; t < sizeof kAlphabet && label == 0; ++t) {
        const char c = kAlphabet[(choice + t) % sizeof kAlphabet];
        const auto it = extent_of.find(c);
        if (it == extent_of.end() ? (choice & 0x80) == 0 || t > 0 : it->second == e) label = c;
      }
      if (label == 0) return;
      // '-' followed by '>' would end the group: keep '>' from following '-'.
      if (label == '>' && !groups[j].empty() && groups[j].back() == '-') return;
      extent_of[label] = e;
      groups[j] += label;
      ++occurrences[label];
    }
  }
  // The output: explicit (any of the labels, a repeat now and then) or
  // implicit (the labels met once, in label order).
  std::string output;
  const bool explicit_output = st.in.flag();
  if (explicit_output) {
    const uint32_t n_out = st.in.below(4);
    for (uint32_t k = 0; k < n_out && !extent_of.empty(); ++k) {
      auto it = extent_of.begin();
      std::advance(it, st.in.below(static_cast<uint32_t>(extent_of.size())));
      output += it->first;
    }
  } else {
    for (const auto& [label, count] : occurrences) {
      if (count == 1) output += label;
    }
    std::sort(output.begin(), output.end(), label_less);
  }
  // A '-' ending the last group would join the "->".
  if (explicit_output && !groups.back().empty() && groups.back().back() == '-') return;
  std::string subscript;
  for (uint32_t j = 0; j < n_inputs; ++j) {
    if (j != 0) subscript += st.in.flag() ? ", " : ",";
    subscript += groups[j];
  }
  if (explicit_output) subscript += (st.in.flag() ? " -> " : "->") + output;

  // Contraction labels: every other label, in label order.
  std::vector<char> contraction;
  for (const auto& [label, e] : extent_of) {
    if (output.find(label) == std::string::npos) contraction.push_back(label);
  }
  std::sort(contraction.begin(), contraction.end(), label_less);
  std::vector<uint64_t> out_shape, con_shape;
  for (char c : output) out_shape.push_back(extent_of[c]);
  for (char c : contraction) con_shape.push_back(extent_of[c]);
  const uint64_t outputs = count_of(out_shape), summands = count_of(con_shape);
  if (outputs * summands * n_inputs > 96) return;

  bool all_int = true;
  for (const ArraySlot* a : inputs) all_int &= a->kind == Kind::Int;
  const bool expr_output = !all_int || st.in.flag();
  std::vector<RefPoly> ref(outputs);
  for (uint64_t o = 0; o < outputs; ++o) {
    const std::vector<uint64_t> oc = coords_of(o, out_shape);
    std::map<char, uint64_t> value;
    for (size_t k = 0; k < output.size(); ++k) value[output[k]] = oc[k];  // the last occurrence holds
    for (uint64_t t = 0; t < summands; ++t) {
      const std::vector<uint64_t> tc = coords_of(t, con_shape);
      for (size_t k = 0; k < contraction.size(); ++k) value[contraction[k]] = tc[k];
      RefPoly product{1, {}};
      for (uint32_t j = 0; j < n_inputs; ++j) {
        std::vector<uint64_t> c;
        for (char label : groups[j]) c.push_back(value[label]);
        uint64_t flat = 0;
        for (size_t k = 0; k < c.size(); ++k) flat = flat * inputs[j]->shape[k] + c[k];
        product = RefPoly::product(product, inputs[j]->ref[flat]);
        if (product.terms.size() > 4 * kMaxElementTerms) return;  // kept small
      }
      ref[o].add(product);
      if (ref[o].terms.size() > 4 * kMaxElementTerms) return;
    }
  }
  if (!small_elements(ref)) return;
  std::vector<int32_t> tags;
  std::vector<const void*> handles;
  for (const ArraySlot* a : inputs) {
    tags.push_back(kind_ops(a->kind).einsum_tag);
    handles.push_back(a->handle);
  }
  void* r = zelk_einsum(subscript.c_str(), static_cast<int32_t>(n_inputs), tags.data(), handles.data(),
                        expr_output ? 1 : 0, output.size());
  adopt_array(st, st.array_slot(), expr_output ? Kind::Expr : Kind::Int, r, out_shape, std::move(ref), {},
              "zelk_einsum \"" + subscript + "\"", !expr_output);
}

const Op kEinsumOps[] = {{"einsum", einsum}};

}  // namespace

std::span<const Op> einsum_ops() { return kEinsumOps; }

}  // namespace zelk_fuzz
