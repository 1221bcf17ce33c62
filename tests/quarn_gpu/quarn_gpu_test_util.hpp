// Shared by the GPU engine's tests: a flat model with its energy model, and
// the information list read into a map (and released).
#pragma once
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "delta_model.hpp"
#include "random_model.hpp"
#include "zelk/plugin_abi.h"

namespace quarn_gpu_test {

template <class C, class E>
struct BuiltModel {
  zelk_test::FlatModel<C, E> flat;
  std::unique_ptr<zelk::BasicDeltaModel<C, E>> dm;
  explicit BuiltModel(zelk_test::FlatModel<C, E> f) : flat(std::move(f)) {
    flat.seal();  // a copied model's pointers still name the original's arrays
    dm = std::make_unique<zelk::BasicDeltaModel<C, E>>(flat.n, flat.slots(), &flat.constant, flat.counts.data(),
                                                       flat.lit_ptrs.data(), flat.coeff_ptrs.data());
  }
};

// Two linear terms over five variables: no coupling at all.
template <class C, class E>
zelk_test::FlatModel<C, E> linear_only() {
  zelk_test::FlatModel<C, E> f;
  f.n = 5;
  f.add_term({0}, C(2));
  f.add_term({3}, C(-4));
  f.seal();
  return f;
}

inline std::map<std::string, std::string> take_info(zelk::KeyValue* info) {
  std::map<std::string, std::string> m;
  for (zelk::KeyValue* kv = info; kv && kv->key; ++kv) {
    m[kv->key] = kv->value;
    std::free(kv->key);
    std::free(kv->value);
  }
  std::free(info);
  return m;
}

}  // namespace quarn_gpu_test
