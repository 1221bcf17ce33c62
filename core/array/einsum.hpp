// Tensor contraction over labelled axes: parsing of the subscript into a
// plan, the kernels that fill one result element or a range of its
// contraction tuples, and the driver that runs them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "array.hpp"

namespace zelk {

// Labels are bytes ordered as signed 8-bit values.
using EinsumLabel = signed char;

struct EinsumPlan {
  std::vector<std::vector<EinsumLabel>> input_labels;
  std::vector<EinsumLabel> output_labels;
  std::vector<EinsumLabel> contraction_labels;  // ascending
  std::map<EinsumLabel, uint64_t> extent_of;
  std::map<EinsumLabel, uint64_t> position_of;
  std::vector<uint64_t> output_extents;
  std::vector<uint64_t> contraction_extents;
  // Per input: (position among the output or contraction labels, stride).
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> output_strides;
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> contraction_strides;
  uint64_t output_count = 1;       // M
  uint64_t contraction_count = 1;  // R
};

// Geometry of an input read through its type tag (0 var, 1 int, 2 term,
// 3 expr); any other tag is fatal.
struct EinsumInputInfo {
  uint64_t ndim;
  const uint64_t* shape;
  const uint64_t* strides;
};
EinsumInputInfo einsum_input_info(int32_t tag, const void* input);

// Parses and checks the subscript against the inputs; every usage error is
// fatal with its message.
EinsumPlan einsum_plan(const char* subscript, int32_t n_inputs, const int32_t* tags, const void* const* inputs);

// The same from labels already split per input: the explicit output labels,
// or null for the implicit output. The subscript only names the call in the
// axis-count message.
EinsumPlan einsum_plan_of_labels(std::vector<std::vector<EinsumLabel>> input_labels,
                                 const std::vector<EinsumLabel>* output, const int32_t* tags,
                                 const void* const* inputs, const char* subscript);

// How the result is computed: one task per result element, or (few result
// elements, long contractions, several threads) one element at a time with
// its contraction range split over `threads` threads.
bool einsum_splits(uint64_t outputs, uint64_t tuples, uint32_t threads) noexcept;

// Whether `arrays` term arrays of `slots` slots each stay within the memory
// budget of presizing (2 GiB); beyond it term arrays grow as terms come,
// with the same result.
bool einsum_presize_fits(uint64_t arrays, uint64_t slots) noexcept;

// How three or more inputs are contracted: in one pass over every index
// tuple of all labels, or pair by pair (each pair into an intermediate array,
// the remaining inputs in one pass at the end). `automatic` contracts pairs
// while the estimated work says it pays; `pairwise` always does, down to
// two inputs. Both give the same polynomial; one and two inputs always run
// in one pass.
enum class EinsumOrder { automatic, one_pass, pairwise };

// Runs the whole contraction; returns a new ArrayExpr or ArrayInt.
void* einsum(const char* subscript, int32_t n_inputs, const int32_t* tags, const void* const* inputs,
             bool expr_output, uint64_t out_dim, EinsumOrder order = EinsumOrder::automatic);

}  // namespace zelk
