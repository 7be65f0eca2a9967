/*
 * Runs the benchmarks in a shared list, or just those whose name contains the first argument;
 * `measure` times a callable and prints its nanoseconds per call.
 */
#include <cstring>

#include "testing/perf.h"

namespace velkor::perf {

std::vector<Benchmark>& registry() {
  // Built on first call, so static initializers in other files can use it in any order.
  static std::vector<Benchmark> benchmarks;
  return benchmarks;
}

double measure(const std::string& label, const std::string& goal, const std::function<void()>& fn) {
  using Clock = std::chrono::steady_clock;
  fn();  // warm-up
  uint64_t calls = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    // Sixteen calls per clock read dilute the timer's own cost.
    for (int i = 0; i < 16; ++i) fn();
    calls += 16;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.25);
  double per_call = elapsed / calls;
  std::printf("  %-44s %12.1f ns/call   %s\n", label.c_str(), per_call * 1e9, goal.c_str());
  return per_call;
}

}  // namespace velkor::perf

int main(int argc, char** argv) {
  for (const auto& benchmark : velkor::perf::registry()) {
    if (argc > 1 && std::strstr(benchmark.name, argv[1]) == nullptr) continue;
    std::printf("%s\n", benchmark.name);
    benchmark.body();
  }
  return 0;
}
