// The records a wrapper lends a plug-in for one search, each released with
// everything the plug-in put into it, also when the plug-in throws.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <memory>
#include <vector>

#include "model.hpp"
#include "plugin_energy.hpp"
#include "solver_result.hpp"
#include "sysinfo.hpp"
#include "zelk/plugin_abi.h"

namespace zelk {

// The caller's parameter pairs copied in order for one call (a null list, or
// one whose first key is null, is empty), optionally followed by a default
// pair when its key is absent, and ended by (null, null).
class ParamCopy {
 public:
  explicit ParamCopy(const ParamPair* pairs, const ParamPair* default_pair = nullptr);
  const ParamPair* data() const noexcept { return pairs_.data(); }

  // Floating-point builds: a plug-in compares the model's integer energies,
  // scale times the polynomial's, so a numeric "target_energy" given in the
  // polynomial's units becomes the largest model energy at or below it
  // (clamped to the model's integers). Other texts are left to the plug-in;
  // other builds change nothing.
  void scale_target(double scale);

 private:
  std::vector<ParamPair> pairs_;
  std::deque<std::string> texts_;  // values written here, at stable addresses
};

// A SolOutRefs and the items it points to: variable count, word count, an
// empty energy record, zeroed bit words and a time of 0.0.
class SolOutRecord {
 public:
  explicit SolOutRecord(uint32_t var_count);
  ~SolOutRecord() { release_plugin_energy(energy_); }
  SolOutRecord(const SolOutRecord&) = delete;
  SolOutRecord& operator=(const SolOutRecord&) = delete;

  SolOutRefs* refs() noexcept { return &refs_; }
  model_energy_t energy() const { return energy_from_plugin(energy_); }
  double tts() const noexcept { return tts_; }
  const std::vector<uint64_t>& bits() const noexcept { return bits_; }

 private:
  uint32_t var_count_;
  uint32_t word_count_;
  plugin_energy_t energy_{};
  std::vector<uint64_t> bits_;
  double tts_ = 0.0;
  SolOutRefs refs_;
};

struct InfoListDeleter {
  void operator()(KeyValue* list) const noexcept;
};
// An information list that the core received and frees with free.
using OwnedInfoList = std::unique_ptr<KeyValue, InfoListDeleter>;

// A QuarnSolOut with its zeroed bit words; frees the energy's limbs and the
// information list the plug-in left in it.
class QuarnOutRecord {
 public:
  explicit QuarnOutRecord(uint32_t var_count);
  ~QuarnOutRecord();
  QuarnOutRecord(const QuarnOutRecord&) = delete;
  QuarnOutRecord& operator=(const QuarnOutRecord&) = delete;

  QuarnSolOut* out() noexcept { return &out_; }
  model_energy_t energy() const { return energy_from_plugin(out_.energy); }
  double tts() const noexcept { return out_.tts; }
  const std::vector<uint64_t>& bits() const noexcept { return bits_; }
  OwnedInfoList take_info() noexcept;

 private:
  QuarnSolOut out_{};
  std::vector<uint64_t> bits_;
};

// A plug-in's result list, destroyed through the plug-in's own function.
class PluginList {
 public:
  using Destroy = void (*)(void*);
  PluginList(void* list, Destroy destroy) noexcept : list_(list), destroy_(destroy) {}
  ~PluginList() { reset(); }
  PluginList(const PluginList&) = delete;
  PluginList& operator=(const PluginList&) = delete;
  void* get() const noexcept { return list_; }
  void reset() noexcept {
    if (list_) destroy_(list_);
    list_ = nullptr;
  }

 private:
  void* list_;
  Destroy destroy_;
};

// Seconds on the steady clock since `start`.
double seconds_since(std::chrono::steady_clock::time_point start);

// A new result holding the best solution of a record.
template <class Record>
std::unique_ptr<SolverResult> result_from(const Record& best, double scale) {
  auto result = std::make_unique<SolverResult>();
  result->energy = best.energy();
  result->tts = best.tts();
  result->scale = scale;
  result->bits = best.bits();
  return result;
}
template <class Record>
void add_topk(SolverResult& result, const Record& entry) {
  result.topk.push_back(TopkEntry{entry.energy(), entry.tts(), entry.bits()});
}

// ("run_time", seconds with "%f").
void add_run_time(SolverResult& result, double seconds);
// Appends the pairs of an information list up to its (null, null) end.
void add_info_list(SolverResult& result, const KeyValue* list);
// Hands a plug-in's information list back to its free entry, or frees it
// with free when the plug-in has none.
void release_plugin_info(KeyValue* list, FreeInfoFn free_info) noexcept;

// Search through a plug-in with a SolOutRefs record (heuristic and
// exhaustive): `call` runs the plug-in's search on a record and returns its
// list or null. Copies best solution, list entries and information into a new
// result: "run_time", the plug-in's pairs, then the system pairs.
template <class Table, class Call>
SolverResult* search_with_refs(const Table& table, void* handle, const ModelImpl& model, Call call) {
  const uint32_t n = model.var_count();
  SolOutRecord best(n);
  const auto start = std::chrono::steady_clock::now();
  PluginList list(call(best.refs()), table.sol_list_destroy);
  const double run_time = seconds_since(start);

  std::unique_ptr<SolverResult> result = result_from(best, model.scale);
  if (list.get()) {
    const std::size_t count = table.sol_list_count(list.get());
    for (std::size_t i = 0; i < count; ++i) {
      SolOutRecord entry(n);
      table.sol_list_get(list.get(), i, entry.refs());
      add_topk(*result, entry);
    }
    list.reset();
  }
  add_run_time(*result, run_time);
  if (table.get_info) {
    struct Info {
      KeyValue* list;
      FreeInfoFn free_info;
      ~Info() { release_plugin_info(list, free_info); }
    } info{table.get_info(handle), table.free_info};
    add_info_list(*result, info.list);
  }
  sysinfo::append_system_info(*result);
  return result.release();
}

}  // namespace zelk
