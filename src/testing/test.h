#pragma once
/// A very small unit-test harness: `TEST(name) { ... }` registers a case,
/// `EXPECT(cond)` / `EXPECT_EQ(a, b)` record failures, and `run_all_tests`
/// ends with the line "N passed, N failed".

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/precondition.h"

namespace velkor::testing {

struct TestCase {
  const char* name;
  std::function<void()> body;
};

std::vector<TestCase>& registry();
void record_failure(const char* file, int line, const std::string& what);

struct Registrar {
  Registrar(const char* name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};

template <class A, class B>
void expect_eq(const A& a, const B& b, const char* a_text, const char* b_text, const char* file, int line) {
  if (!(a == b)) {  // NOLINT: callers compare like with like
    std::ostringstream out;
    out << a_text << " == " << b_text;
    if constexpr (requires(std::ostream& os) { os << a; os << b; }) out << "  (" << a << " vs " << b << ")";
    record_failure(file, line, out.str());
  }
}

/// Runs every registered test (or those whose name contains `filter`).
int run_all_tests(const char* filter);

}  // namespace velkor::testing

#define VELKOR_CONCAT_INNER(a, b) a##b
#define VELKOR_CONCAT(a, b) VELKOR_CONCAT_INNER(a, b)
#define TEST(name)                                                                              \
  static void VELKOR_CONCAT(test_body_, name)();                                                \
  static ::velkor::testing::Registrar VELKOR_CONCAT(test_registrar_, name)(#name, &VELKOR_CONCAT(test_body_, name)); \
  static void VELKOR_CONCAT(test_body_, name)()
#define EXPECT(cond) \
  do { if (!(cond)) ::velkor::testing::record_failure(__FILE__, __LINE__, #cond); } while (0)
#define EXPECT_EQ(a, b) ::velkor::testing::expect_eq((a), (b), #a, #b, __FILE__, __LINE__)
/// Expects `expr` to throw `PreconditionViolation`.
#define EXPECT_PRECONDITION(expr)                                                     \
  do {                                                                                \
    bool thrown_ = false;                                                             \
    try { (void)(expr); } catch (const ::velkor::PreconditionViolation&) { thrown_ = true; } \
    if (!thrown_) ::velkor::testing::record_failure(__FILE__, __LINE__, "no precondition violation from " #expr); \
  } while (0)
