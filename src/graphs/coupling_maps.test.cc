/*
 * Tests the coupling-map builders and the queries of CouplingGraph. A shared table of expected
 * numbers feeds the first two tests: one compares sizes, symmetry counts and diameters, the other
 * checks distances and automorphisms against the edge list itself, so it needs no stored answers.
 * The remaining tests use small hand-made graphs, pin the edge orders and refuse bad arguments.
 */
#include "graphs/coupling_maps.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "testing/test.h"

using namespace velkor;
using namespace velkor::graphs;

namespace {

struct Known {
  CouplingGraph graph;
  uint64_t qubits, edges, automorphisms;
  int32_t diameter;  // -1: not checked
};

// The numbers can be worked out by hand for the regular shapes: binary_tree(15) has 7 inner nodes
// whose two subtrees can be swapped, giving 2^7 = 128 automorphisms, and its farthest leaves are 3
// + 3 = 6 steps apart.
std::vector<Known> known_maps() {
  return {
      {line(1), 1, 0, 1, 0},          {line(9), 9, 8, 2, 8},
      {ring(3), 3, 3, 6, 1},          {ring(12), 12, 12, 24, 6},
      {star(4), 4, 3, 6, 2},          {grid(4, 4), 16, 24, 8, 6},
      {grid(3, 4), 12, 17, 4, 5},     {binary_tree(15), 15, 14, 128, 6},
      {wheel(10), 10, 18, 18, 2},     {heavy_hex_27(), 27, 28, 2, -1},
      {heavy_hex_33(), 33, 34, 4, -1}, {heavy_hex(3), 19, 20, 2, -1},
      {heavy_hex(7), 115, 132, 2, -1},
  };
}

// Stores each edge as (smaller, larger), so a lookup must order its pair the same way; the
// direction and position in the edge list are lost.
std::set<Edge> undirected(const CouplingGraph& g) {
  std::set<Edge> set;
  for (auto [u, v] : g.edges) set.insert({std::min(u, v), std::max(u, v)});
  return set;
}

}  // namespace

TEST(coupling_maps_known_sizes_and_symmetries) {
  for (const Known& k : known_maps()) {
    const CouplingGraph& g = k.graph;
    EXPECT_EQ(g.name + " " + std::to_string(g.num_qubits) + " " + std::to_string(g.edges.size()) + " " +
                  std::to_string(g.automorphisms().size()),
              g.name + " " + std::to_string(k.qubits) + " " + std::to_string(k.edges) + " " +
                  std::to_string(k.automorphisms));
    EXPECT(g.is_connected());
    if (k.diameter >= 0) {
      const auto d = g.distances();
      EXPECT_EQ(*std::max_element(d.begin(), d.end()), k.diameter);
    }
  }
}

TEST(coupling_maps_distances_and_automorphisms_agree_with_the_edges) {
  for (const Known& k : known_maps()) {
    const CouplingGraph& g = k.graph;
    const uint64_t n = g.num_qubits;
    const auto edges = undirected(g);
    const auto nbr = g.neighbours();
    const auto d = g.distances();
    // A matrix of the wrong size clears ok before the loop starts, so the row-major indexing below
    // never reads past its end.
    bool ok = d.size() == n * n;
    for (uint64_t u = 0; u < n && ok; ++u) {
      ok &= d[u * n + u] == 0;
      for (uint64_t v = 0; v < n; ++v) {
        const int32_t duv = d[u * n + v];
        ok &= duv == d[v * n + u];
        // Distance 1 must hold for exactly the pairs that are edges, in both directions of the
        // implication.
        ok &= (duv == 1) == (edges.count({std::min(u, v), std::max(u, v)}) == 1);
        if (duv > 0) {  // breadth-first: some neighbour of v is one step closer to u
          int32_t closest = INT32_MAX;
          for (uint64_t w : nbr[v]) closest = std::min(closest, d[u * n + w]);
          ok &= closest == duv - 1;
        }
      }
    }
    // The two strings can never be equal, so this fails on purpose and carries the map's name.
    if (!ok) EXPECT_EQ(g.name + ": distances", std::string());

    const auto autos = g.automorphisms();
    std::vector<uint64_t> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    // The identity is the lexicographically smallest permutation, so it has to lead the sorted
    // list.
    EXPECT(!autos.empty() && autos.front() == identity);
    EXPECT(std::is_sorted(autos.begin(), autos.end()));
    for (const auto& p : autos) {
      std::set<Edge> moved;
      for (auto [u, v] : edges) moved.insert({std::min(p[u], p[v]), std::max(p[u], p[v])});
      // Comparing whole sets catches both an edge that lands off the map and an edge that nothing
      // maps onto.
      if (moved != edges) EXPECT_EQ(g.name + ": automorphism moves an edge off the map", std::string());
    }
  }
}

TEST(coupling_maps_directed_edges_and_disconnected_maps) {
  const CouplingGraph g("two_pairs_and_a_lone_qubit", 5, {{1, 0}, {2, 3}});
  EXPECT(!g.is_connected());
  EXPECT(g.directed_edges() == (std::vector<Edge>{{0, 1}, {1, 0}, {2, 3}, {3, 2}}));
  const auto d = g.distances();
  // The first five entries are row 0, the distances from qubit 0, which reaches only itself and
  // qubit 1.
  EXPECT(std::vector<int32_t>(d.begin(), d.begin() + 5) == (std::vector<int32_t>{0, 1, kUnreachable, kUnreachable, kUnreachable}));
  EXPECT_EQ(g.automorphisms().size(), size_t(8));  // within each pair, and the pairs
  EXPECT(CouplingGraph("empty", 0, {}).is_connected());
}

TEST(coupling_maps_orders_that_models_depend_on) {
  // The ring closes with (n-1, 0); the 27-qubit map keeps the permutation policy's action order.
  EXPECT(ring(12).edges.back() == Edge(11, 0));
  const auto hh27 = heavy_hex_27();
  // These look at positions in the list, so reordering the edges fails here even when the graph
  // stays the same.
  EXPECT(hh27.edges[2] == Edge(1, 4) && hh27.edges.back() == Edge(25, 26));
  const auto hh33 = heavy_hex_33();
  EXPECT(std::is_sorted(hh33.edges.begin(), hh33.edges.end()));
  EXPECT(undirected(hh33).count({3, 15}) && undirected(hh33).count({15, 21}) && undirected(hh33).count({17, 29}));
  // Qiskit's distance-3 lattice: data 0 joins connector 9 (down) and 13 (right); connector 10 joins 14 and 16.
  const auto hh3 = undirected(heavy_hex(3));
  EXPECT(hh3.count({0, 9}) && hh3.count({3, 9}) && hh3.count({0, 13}) && hh3.count({10, 14}) && hh3.count({10, 16}) &&
         hh3.count({5, 12}) && hh3.count({8, 12}) && hh3.count({11, 15}) && hh3.count({11, 17}));
  for (uint64_t d : {3, 5, 7}) {
    const auto nbr = heavy_hex(d).neighbours();
    EXPECT(std::all_of(nbr.begin(), nbr.end(), [](const auto& row) { return row.size() >= 1 && row.size() <= 3; }));
  }
}

TEST(coupling_maps_bad_input_violates_preconditions) {
  EXPECT_PRECONDITION(CouplingGraph("out_of_range", 2, {{0, 2}}));
  EXPECT_PRECONDITION(CouplingGraph("loop", 2, {{1, 1}}));
  // A reversed pair counts as the same edge, so it is refused as a duplicate.
  EXPECT_PRECONDITION(CouplingGraph("twice", 3, {{0, 1}, {1, 0}}));
  EXPECT_PRECONDITION(line(0));
  EXPECT_PRECONDITION(ring(2));
  EXPECT_PRECONDITION(grid(0, 4));
  EXPECT_PRECONDITION(star(1));
  EXPECT_PRECONDITION(wheel(3));
  EXPECT_PRECONDITION(heavy_hex(4));
  EXPECT_PRECONDITION(heavy_hex(1));
}
