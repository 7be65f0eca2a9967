#pragma once
/// A small benchmark harness: `BENCHMARK(name) { ... }` registers a case whose
/// body calls `measure(label, goal, fn)`; each measurement repeats `fn` until
/// about a quarter second has passed and prints the time per call.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velkor::perf {

struct Benchmark {
  const char* name;
  std::function<void()> body;
};

std::vector<Benchmark>& registry();

struct Registrar {
  Registrar(const char* name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};

/// Times `fn` and prints "label: X ns per call (goal)". Returns seconds per call.
double measure(const std::string& label, const std::string& goal, const std::function<void()>& fn);

/// Keeps a computed value alive so the optimiser cannot drop the work.
template <class T>
inline void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace velkor::perf

#define VELKOR_PERF_CONCAT_INNER(a, b) a##b
#define VELKOR_PERF_CONCAT(a, b) VELKOR_PERF_CONCAT_INNER(a, b)
#define BENCHMARK(name)                                                                                  \
  static void VELKOR_PERF_CONCAT(perf_body_, name)();                                                    \
  static ::velkor::perf::Registrar VELKOR_PERF_CONCAT(perf_registrar_, name)(#name,                      \
                                                                             &VELKOR_PERF_CONCAT(perf_body_, name)); \
  static void VELKOR_PERF_CONCAT(perf_body_, name)()
