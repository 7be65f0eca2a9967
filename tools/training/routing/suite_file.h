#pragma once
/// The circuit suites the swap-policy tools read (written by suite.py's
/// `write_suite`): "maps M", then per map "n m a0 b0 a1 b1 …" (m undirected
/// edges); "circuits C", then per circuit "map g q0 q1 q0 q1 …" (g two-qubit
/// gates on logical qubits, starting from the trivial layout).

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace velkor::training {

/// One suite: its coupling maps and the circuits routed on them.
struct SuiteFile {
  using Pair = std::pair<uint64_t, uint64_t>;
  struct Map {
    uint64_t n = 0;
    std::vector<Pair> edges;
  };
  struct Circuit {
    size_t map = 0;
    std::vector<Pair> gates;
  };
  std::vector<Map> maps;
  std::vector<Circuit> circuits;
};

/// Reads a suite; false when the file is malformed or names a map, an edge end
/// or a gate qubit that does not exist.
inline bool read_suite_file(const char* path, SuiteFile& suite) {
  std::ifstream in(path);
  std::string word;
  size_t count = 0;
  if (!(in >> word >> count) || word != "maps") return false;
  suite.maps.resize(count);
  for (SuiteFile::Map& m : suite.maps) {
    size_t edges = 0;
    if (!(in >> m.n >> edges)) return false;
    m.edges.resize(edges);
    for (auto& [a, b] : m.edges)
      if (!(in >> a >> b) || a >= m.n || b >= m.n) return false;
  }
  if (!(in >> word >> count) || word != "circuits") return false;
  suite.circuits.resize(count);
  for (SuiteFile::Circuit& c : suite.circuits) {
    size_t gates = 0;
    if (!(in >> c.map >> gates) || c.map >= suite.maps.size()) return false;
    c.gates.resize(gates);
    for (auto& [a, b] : c.gates)
      if (!(in >> a >> b) || a >= suite.maps[c.map].n || b >= suite.maps[c.map].n) return false;
  }
  return true;
}

}  // namespace velkor::training
