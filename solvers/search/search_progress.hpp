// The report of a new best of a search: the progress line "TTS = <seconds>s
// Energy = <energy>" on standard output when asked for, then the plug-in's
// progress callback with event 1. Reports of one search reach both one at a
// time, and a line is printed only for an energy below the last printed one.
#pragma once
#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "plugin_energy_io.hpp"
#include "search_values.hpp"

namespace zelk::search {

// The signature both plug-ins' progress callbacks share: context, energy
// (the build's boundary form), bit words, event, seconds.
using ProgressCallback = double (*)(const void*, const void*, const uint64_t*, unsigned long, double);

// The line, formatted apart so that the stream's own flags stay as they were.
inline void print_progress_line(double tts, const std::string& energy) {
  std::ostringstream line;
  line.setf(std::ios::fixed);
  line.precision(3);
  line.fill('0');
  line << "TTS = " << tts << "s Energy = " << energy << '\n';
  std::cout << line.str() << std::flush;
}

// Sends the callback of `slot` one best-updated event; with
// `needs_context`, only for a solver made with a context.
template <class E>
void send_best_updated(const std::atomic<ProgressCallback>& slot, const void* ctx, bool needs_context, const E& e,
                       const uint64_t* bits, double tts) {
  if (needs_context && !ctx) return;
  if (ProgressCallback cb = slot.load(std::memory_order_acquire)) {
    plugin::with_plugin_energy(e, [&](const void* energy) { return cb(ctx, energy, bits, 1, tts); });
  }
}

template <class E>
class ProgressReporter {
 public:
  ProgressReporter(const std::atomic<ProgressCallback>& slot, const void* ctx, bool needs_context, bool print)
      : slot_(slot), ctx_(ctx), needs_context_(needs_context), print_(print) {}

  void operator()(const E& e, const uint64_t* bits, double tts) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (print_ && (!last_printed_ || e < *last_printed_)) {
      print_progress_line(tts, energy_text(e));
      last_printed_ = e;
    }
    send_best_updated(slot_, ctx_, needs_context_, e, bits, tts);
  }

 private:
  const std::atomic<ProgressCallback>& slot_;
  const void* ctx_;
  const bool needs_context_;
  const bool print_;
  mutable std::mutex mutex_;
  mutable std::optional<E> last_printed_;
};

}  // namespace zelk::search
