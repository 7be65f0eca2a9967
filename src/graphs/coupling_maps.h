#pragma once
/// Named coupling maps for tools and tests, with their breadth-first distances
/// and automorphisms. One edge list per device: nothing else in src/ or the
/// C++ tools writes one out.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkor::graphs {

/// An undirected edge (the routing code's `CouplingEdge`).
using Edge = std::pair<uint64_t, uint64_t>;

/// Distance entry of two qubits that no path joins.
inline constexpr int32_t kUnreachable = -1;

/// Qubits 0 … num_qubits-1 and undirected edges in the order their users need
/// (for a permutation policy, edge i is action i).
struct CouplingGraph {
  std::string name;
  uint64_t num_qubits = 0;
  std::vector<Edge> edges;

  /// Checks the edges: distinct ends below num_qubits, no edge listed twice.
  CouplingGraph(std::string name, uint64_t num_qubits, std::vector<Edge> edges);

  /// Sorted neighbours of every qubit.
  std::vector<std::vector<uint64_t>> neighbours() const;
  /// Every ordered pair (c, t) with {c, t} an edge, sorted by c and then t.
  std::vector<Edge> directed_edges() const;
  /// Breadth-first hop counts, row-major num_qubits × num_qubits; kUnreachable across components.
  std::vector<int32_t> distances() const;
  /// True when every qubit reaches every other.
  bool is_connected() const;
  /// Every qubit permutation p with {p[u], p[v]} an edge for every edge, sorted (identity first).
  std::vector<std::vector<uint64_t>> automorphisms() const;
};

/// The path 0-1-…-(n-1).
CouplingGraph line(uint64_t n);
/// The cycle 0-1-…-(n-1)-0, closing edge (n-1, 0) last; n ≥ 3.
CouplingGraph ring(uint64_t n);
/// A rows × cols lattice, qubit r * cols + c; each qubit's right then lower edge.
CouplingGraph grid(uint64_t rows, uint64_t cols);
/// Qubit 0 joined to each of 1 … n-1.
CouplingGraph star(uint64_t n);
/// The complete binary tree in heap order: qubit i > 0 hangs below (i - 1) / 2.
CouplingGraph binary_tree(uint64_t n);
/// A hub 0 joined to every other qubit, and the ring 1-2-…-(n-1)-1; n ≥ 4.
CouplingGraph wheel(uint64_t n);
/// The 27-qubit heavy-hex device in the 27-qubit permutation policy's action order.
CouplingGraph heavy_hex_27();
/// The 33-qubit patch of the 33-qubit permutation policy (rows of 15 joined by 3 bridges), edges sorted.
CouplingGraph heavy_hex_33();
/// The distance-d heavy-hex lattice (d odd, ≥ 3) in Qiskit's numbering, edges sorted; d = 7 has 115 qubits.
CouplingGraph heavy_hex(uint64_t distance);

}  // namespace velkor::graphs
