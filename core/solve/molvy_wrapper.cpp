// The heuristic solver wrapper.
#include <atomic>
#include <set>

#include "boundary.hpp"
#include "search_records.hpp"
#include "solver_wrappers.hpp"
#include "zelk/build_config.hpp"

namespace zelk {

namespace {

// The heuristic plug-in ignores the value its callback returns.
double molvy_quiet_callback(const void*, const void*, const uint64_t*, unsigned long, double) { return -1.0; }

// Added by ParamCopy only when the caller's list has no time_limit key, so a caller's own limit
// wins.
constexpr ParamPair kDefaultTimeLimit{"time_limit", "10.0"};

}  // namespace

// Maps a type code to byte widths, coefficient first: "c32e64" gives {4, 8}. Any code not in the
// table gives nullopt, and the constructor then hands over the model's own arrays unconverted.
std::optional<FixedWidths> fixed_widths_of(const std::string& type_code) {
  static const std::pair<const char*, FixedWidths> kWidths[] = {
      {"c16e32", {2, 4}},  {"c32e32", {4, 4}},   {"c32e64", {4, 8}},
      {"c64e64", {8, 8}},  {"c64e128", {8, 16}}, {"c128e128", {16, 16}},
  };
  for (const auto& [code, widths] : kWidths) {
    if (type_code == code) return widths;
  }
  return std::nullopt;
}

// Packs each coefficient at byte offset t * coeff_bytes, so with 4-byte coefficients entry 3
// starts at byte 12. A slot without terms still gets a buffer and a pointer, which keeps the
// pointer index equal to the slot index.
FixedWidthArrays::FixedWidthArrays(const ModelImpl& m, FixedWidths w) : constant_buffer(w.constant_bytes) {
  write_fixed_width(constant_buffer.data(), w.constant_bytes, m.constant);
  for (uint32_t d = 0; d < m.max_degree; ++d) {
    const std::vector<model_coeff_t>& coeffs = m.coeff_array[d];
    std::vector<unsigned char> buffer(coeffs.size() * w.coeff_bytes);
    for (std::size_t t = 0; t < coeffs.size(); ++t) {
      write_fixed_width(buffer.data() + t * w.coeff_bytes, w.coeff_bytes, coeffs[t]);
    }
    coeff_buffers.push_back(std::move(buffer));
  }
  for (const auto& buffer : coeff_buffers) coeff_ptrs.push_back(buffer.data());
}

MolvyWrapper::MolvyWrapper(ModelHandle m)
    : model(std::move(m)), type_code(ZELK_PLUGIN_TYPE_CODE), flat(model->flat()), table(&load_molvy_plugin(type_code.c_str())) {
  // A fixed-width code whose widths differ from the build's gets converted
  // copies; the build's own code never does.
  if (const auto widths = fixed_widths_of(type_code);
      widths && (widths->coeff_bytes * 8 != ZELK_COEFF_BITS || widths->constant_bytes * 8 != ZELK_ENERGY_BITS)) {
    converted.emplace(*model, *widths);
  }
  static std::set<std::string> registered_codes;
  {
    // load_molvy_plugin has already taken and released this mutex in the initializer list. Calling
    // it while holding the lock here would lock the same std::mutex twice. The set is keyed by
    // type code because each code has its own library and so its own callback registration.
    std::lock_guard<std::mutex> lock(plugin_mutex());
    if (registered_codes.insert(type_code).second) table->register_callback(&molvy_quiet_callback);
  }
  const void* constant = converted ? converted->constant_buffer.data() : static_cast<const void*>(flat.constant);
  const void* const* coeffs =
      converted ? converted->coeff_ptrs.data() : reinterpret_cast<const void* const*>(flat.coeffs);
  handle = table->create(nullptr, flat.var_count, flat.degree_slots, constant, flat.term_counts, flat.literals, coeffs);
  // The plug-in receives the address of this object's flag, so the wrapper must stay at that
  // address while the handle is in use.
  if (table->set_external_stop) table->set_external_stop(handle, &terminate);
}

MolvyWrapper::~MolvyWrapper() {
  if (handle) table->destroy(handle);
}

SolverResult* MolvyWrapper::search(const ParamPair* pairs, const uint64_t* hint) {
  // Clears a stop left from an earlier search, which would otherwise end this one too. A request
  // made before this store is dropped.
  std::atomic_ref<uint8_t>(terminate).store(0);
  ParamCopy params(pairs, &kDefaultTimeLimit);
  params.scale_target(model->scale);
  return search_with_refs(*table, handle, *model,
                          [&](SolOutRefs* out) { return table->search(handle, out, params.data(), hint); });
}

void MolvyWrapper::request_stop() noexcept { std::atomic_ref<uint8_t>(terminate).store(1); }

}  // namespace zelk
