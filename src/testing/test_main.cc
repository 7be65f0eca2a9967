/*
 * Runs the registered tests in turn and reduces their recorded failures to a tally and an exit
 * status. `record_failure` raises a counter that `run_all_tests` zeroes before each body and reads
 * after it.
 */
#include <cstdio>
#include <exception>

#include "testing/test.h"

namespace velkor::testing {
namespace {
int failures_in_current = 0;
}

std::vector<TestCase>& registry() {
  // `TEST` registers during static initialization, so the list must come into being on first use.
  static std::vector<TestCase> cases;
  return cases;
}

void record_failure(const char* file, int line, const std::string& what) {
  ++failures_in_current;
  std::fprintf(stderr, "  %s:%d: expected %s\n", file, line, what.c_str());
}

int run_all_tests(const char* filter) {
  int passed = 0, failed = 0;
  for (const TestCase& test : registry()) {
    if (filter != nullptr && std::string(test.name).find(filter) == std::string::npos) continue;
    failures_in_current = 0;
    try {
      test.body();
    } catch (const std::exception& e) {
      // Counts as a failure of this test, and the loop goes on.
      record_failure(__FILE__, __LINE__, std::string("no exception, got: ") + e.what());
    }
    if (failures_in_current == 0) {
      ++passed;
    } else {
      ++failed;
      std::fprintf(stderr, "FAILED %s\n", test.name);
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace velkor::testing

int main(int argc, char** argv) { return velkor::testing::run_all_tests(argc > 1 ? argv[1] : nullptr); }
