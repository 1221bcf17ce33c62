/*
 * Holds the buffers and lists that cross the plug-in boundary during a search and turns their
 * contents into result entries. Parameters go in through ParamCopy, a list ended by a null key
 * whose target can be rescaled. Solutions come back through the out records, whose pointers refer
 * to storage the records own. Info lists from a plug-in are copied into the result and then freed.
 */
#include "search_records.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numeric.hpp"

namespace zelk {

// Copies the pairs but not their strings, so the caller's text must outlive this object. A null
// list is treated as empty, and repeated keys are kept in order.
ParamCopy::ParamCopy(const ParamPair* pairs, const ParamPair* default_pair) {
  bool has_default_key = false;
  for (const ParamPair* p = pairs; p && p->key; ++p) {
    pairs_.push_back(*p);
    if (default_pair && std::strcmp(p->key, default_pair->key) == 0) has_default_key = true;
  }
  if (default_pair && !has_default_key) pairs_.push_back(*default_pair);
  pairs_.push_back(ParamPair{nullptr, nullptr});
}

void ParamCopy::scale_target(double scale) {
#if ZELK_FLOAT_COEFFS
  for (ParamPair& p : pairs_) {
    if (!p.key || std::strcmp(p.key, "target_energy") != 0) continue;
    char* end = nullptr;
    const double v = std::strtod(p.value, &end);
    // Text that is not entirely a finite number, such as "5x", is passed on unchanged.
    if (end == p.value || *end != '\0' || !std::isfinite(v)) continue;
    // Model energies are integers, so rounding down keeps the same set of energies at or below the
    // target. With scale 4, 2.6 becomes 10 and -2.6 becomes -11.
    const double target = std::floor(v * scale);
    const double limit = std::ldexp(1.0, model_energy_t::bits - 1);
    // 2^(bits - 1) is one above the largest value, hence >= here, while its negative is
    // representable, hence < below. An infinite product is clamped too.
    const model_energy_t m = target >= limit ? model_energy_t::max()
                             : target < -limit ? model_energy_t::min()
                                               : model_energy_t(static_cast<typename model_energy_t::sint>(target));
    std::string text;
    append_decimal(text, m);
    texts_.push_back(std::move(text));
    p.value = texts_.back().c_str();
  }
#else
  (void)scale;
#endif
}

// Rounds up to whole words: 64 variables need 1 word and 65 need 2. refs_ points into this object,
// so a plain copy would still refer to the original.
SolOutRecord::SolOutRecord(uint32_t var_count)
    : var_count_(var_count), word_count_((var_count + 63u) / 64u), bits_(word_count_, 0) {
  refs_ = SolOutRefs{&var_count_, &word_count_, &energy_, bits_.data(), &tts_};
}

void InfoListDeleter::operator()(KeyValue* list) const noexcept {
  for (KeyValue* kv = list; kv && kv->key; ++kv) {
    std::free(kv->key);
    std::free(kv->value);
  }
  std::free(list);
}

QuarnOutRecord::QuarnOutRecord(uint32_t var_count) : bits_((var_count + 63u) / 64u, 0) {
  out_.bits = bits_.data();
  out_.tts = 0.0;
  out_.info = nullptr;
}

QuarnOutRecord::~QuarnOutRecord() {
  release_plugin_energy(out_.energy);
  // The returned owner is a temporary, so a list nobody took is freed at once.
  take_info();
}

OwnedInfoList QuarnOutRecord::take_info() noexcept {
  OwnedInfoList list(out_.info);
  // Cleared so that the destructor does not free the list a second time.
  out_.info = nullptr;
  return list;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void add_run_time(SolverResult& result, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", seconds);
  result.add_info("run_time", text);
}

void add_info_list(SolverResult& result, const KeyValue* list) {
  for (const KeyValue* kv = list; kv && kv->key; ++kv) result.add_info(kv->key, kv->value);
}

// Prefers the plug-in's own release function and falls back to free() when the library does not
// export one.
void release_plugin_info(KeyValue* list, FreeInfoFn free_info) noexcept {
  if (!list) return;
  if (free_info) {
    free_info(list);
  } else {
    InfoListDeleter()(list);
  }
}

}  // namespace zelk
