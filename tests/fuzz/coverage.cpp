// Coverage feedback for libFuzzer from g++-built code. g++ instruments with
// -fsanitize-coverage=trace-pc (one call per basic block) but not with the
// guard or inline-counter forms libFuzzer reads, so each call bumps one of
// 64 Ki 8-bit counters picked by its return address; libFuzzer registers
// them as an ordinary module. Collisions only blur the signal a little.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

namespace {

constexpr std::size_t kCounters = 1u << 16;
alignas(64) uint8_t counters[kCounters];

struct Register {
  Register() { __sanitizer_cov_8bit_counters_init(counters, counters + kCounters); }
} register_counters;

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 16)) & (kCounters - 1)]++;
}

// g++ also traces floating-point compares, which libFuzzer has no use for.
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_cmpd(double, double) {}
