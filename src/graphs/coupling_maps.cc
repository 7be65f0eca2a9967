/*
 * Builds device graphs and answers questions about their structure. The builders list edges and
 * hand them to the constructor, which throws on a bad or repeated edge, so the queries can index
 * by qubit without checking again. Sorted neighbour lists underlie the distances, the connectivity
 * test and the automorphism search. The constructor keeps the edge order it is given, so a builder
 * that promises sorted edges has to sort them itself.
 */
#include "graphs/coupling_maps.h"

#include <algorithm>
#include <set>

#include "common/precondition.h"

namespace velkor::graphs {

CouplingGraph::CouplingGraph(std::string name_, uint64_t num_qubits_, std::vector<Edge> edges_)
    : name(std::move(name_)), num_qubits(num_qubits_), edges(std::move(edges_)) {
  std::set<Edge> seen;
  for (auto [u, v] : edges) {
    require_with(u < num_qubits && v < num_qubits && u != v, [&] {
      return name + ": edge (" + std::to_string(u) + ", " + std::to_string(v) + ") is not a pair of distinct qubits below " +
             std::to_string(num_qubits);
    });
    // The ends are ordered for the lookup only, so (1, 0) after (0, 1) counts as a repeat while
    // the stored edges keep their direction.
    require_with(seen.insert({std::min(u, v), std::max(u, v)}).second, [&] {
      return name + ": edge (" + std::to_string(u) + ", " + std::to_string(v) + ") is listed twice";
    });
  }
}

std::vector<std::vector<uint64_t>> CouplingGraph::neighbours() const {
  std::vector<std::vector<uint64_t>> adj(num_qubits);
  for (auto [u, v] : edges) {
    adj[u].push_back(v);
    adj[v].push_back(u);
  }
  // The automorphism search relies on this order, since it tests adjacency by binary search.
  for (auto& row : adj) std::sort(row.begin(), row.end());
  return adj;
}

std::vector<Edge> CouplingGraph::directed_edges() const {
  std::vector<Edge> pairs;
  pairs.reserve(2 * edges.size());
  for (auto [u, v] : edges) {
    pairs.push_back({u, v});
    pairs.push_back({v, u});
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::vector<int32_t> CouplingGraph::distances() const {
  const uint64_t n = num_qubits;
  const auto adj = neighbours();
  std::vector<int32_t> dist(n * n, kUnreachable);
  // A qubit gets its distance when it is queued and so enters at most once per source; n slots are
  // enough, and resetting head and tail reuses them.
  std::vector<uint64_t> queue(n);
  for (uint64_t s = 0; s < n; ++s) {
    int32_t* row = dist.data() + s * n;
    row[s] = 0;
    size_t head = 0, tail = 0;
    queue[tail++] = s;
    while (head < tail) {
      const uint64_t u = queue[head++];
      for (uint64_t v : adj[u]) {
        if (row[v] == kUnreachable) {
          row[v] = row[u] + 1;
          queue[tail++] = v;
        }
      }
    }
  }
  return dist;
}

bool CouplingGraph::is_connected() const {
  if (num_qubits == 0) return true;
  const auto dist = distances();
  // The first row, the distances from qubit 0, is enough: edges run both ways, so qubits that all
  // reach 0 also reach one another.
  return std::none_of(dist.begin(), dist.begin() + num_qubits, [](int32_t d) { return d == kUnreachable; });
}

namespace {

/// Backtracking over qubits in breadth-first order: a qubit with an assigned
/// parent can only go to a neighbour of the parent's image, which keeps the
/// search close to the size of the group.
class AutomorphismSearch {
 public:
  // The order list doubles as the breadth-first queue. Each root opens a new component and keeps
  // kNone as its parent; every other qubit comes after its parent.
  explicit AutomorphismSearch(const CouplingGraph& g) : n_(g.num_qubits), adj_(g.neighbours()) {
    parent_.assign(n_, kNone);
    std::vector<bool> placed(n_, false);
    for (uint64_t root = 0; root < n_; ++root) {
      if (placed[root]) continue;
      placed[root] = true;
      size_t k = order_.size();
      order_.push_back(root);
      for (; k < order_.size(); ++k) {
        const uint64_t u = order_[k];
        for (uint64_t v : adj_[u]) {
          if (placed[v]) continue;
          placed[v] = true;
          parent_[v] = u;
          order_.push_back(v);
        }
      }
    }
    image_.assign(n_, kNone);
    used_.assign(n_, false);
  }

  // Moves the results out, so a search object serves one run. A graph with no qubits yields one
  // empty permutation.
  std::vector<std::vector<uint64_t>> run() {
    extend(0);
    std::sort(found_.begin(), found_.end());
    return std::move(found_);
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;

  bool adjacent(uint64_t a, uint64_t b) const { return std::binary_search(adj_[a].begin(), adj_[a].end(), b); }

  // Compares degrees, then checks only the neighbours that already have an image; an edge to a
  // later qubit is checked when that qubit is placed. Mapping edges to edges is enough, because a
  // one-to-one map of a finite edge set into itself also covers it.
  bool fits(uint64_t u, uint64_t cand) const {
    if (used_[cand] || adj_[cand].size() != adj_[u].size()) return false;
    for (uint64_t w : adj_[u]) {
      if (image_[w] != kNone && !adjacent(cand, image_[w])) return false;
    }
    return true;
  }

  // Assigns the k-th qubit of the search order and recurses, undoing the assignment before the
  // next candidate. For the path 0-1-2, qubit 0 can go to 0 or 2 but not to 1, whose degree is 2,
  // which leads to {0, 1, 2} and {2, 1, 0}.
  void extend(size_t k) {
    if (k == n_) {
      found_.push_back(image_);
      return;
    }
    const uint64_t u = order_[k];
    auto try_candidate = [&](uint64_t cand) {
      if (!fits(u, cand)) return;
      image_[u] = cand;
      used_[cand] = true;
      extend(k + 1);
      image_[u] = kNone;
      used_[cand] = false;
    };
    if (parent_[u] != kNone) {
      // The parent stands earlier in the order, so its image is already set here.
      for (uint64_t cand : adj_[image_[parent_[u]]]) try_candidate(cand);
    } else {
      for (uint64_t cand = 0; cand < n_; ++cand) try_candidate(cand);
    }
  }

  uint64_t n_;
  std::vector<std::vector<uint64_t>> adj_;
  std::vector<uint64_t> order_, parent_, image_;
  std::vector<bool> used_;
  std::vector<std::vector<uint64_t>> found_;
};

}  // namespace

std::vector<std::vector<uint64_t>> CouplingGraph::automorphisms() const { return AutomorphismSearch(*this).run(); }

CouplingGraph line(uint64_t n) {
  require(n >= 1, "a line needs at least one qubit");
  std::vector<Edge> edges;
  for (uint64_t i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
  return {"line_" + std::to_string(n), n, std::move(edges)};
}

CouplingGraph ring(uint64_t n) {
  // With n = 2 the formula below would list (0, 1) and (1, 0), which the constructor refuses as a
  // repeat.
  require(n >= 3, "a ring needs at least three qubits");
  std::vector<Edge> edges;
  for (uint64_t i = 0; i < n; ++i) edges.push_back({i, (i + 1) % n});
  return {"ring_" + std::to_string(n), n, std::move(edges)};
}

CouplingGraph grid(uint64_t rows, uint64_t cols) {
  require(rows >= 1 && cols >= 1, "a grid needs at least one row and one column");
  std::vector<Edge> edges;
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      // In a 2 x 3 grid qubit 1 adds (1, 2) and then (1, 4); the last column and row add no edge
      // outward.
      if (c + 1 < cols) edges.push_back({r * cols + c, r * cols + c + 1});
      if (r + 1 < rows) edges.push_back({r * cols + c, (r + 1) * cols + c});
    }
  }
  return {"grid_" + std::to_string(rows) + "x" + std::to_string(cols), rows * cols, std::move(edges)};
}

CouplingGraph star(uint64_t n) {
  require(n >= 2, "a star needs at least two qubits");
  std::vector<Edge> edges;
  for (uint64_t i = 1; i < n; ++i) edges.push_back({0, i});
  return {"star_" + std::to_string(n), n, std::move(edges)};
}

CouplingGraph binary_tree(uint64_t n) {
  require(n >= 1, "a tree needs at least one qubit");
  std::vector<Edge> edges;
  for (uint64_t i = 1; i < n; ++i) edges.push_back({(i - 1) / 2, i});
  return {"binary_tree_" + std::to_string(n), n, std::move(edges)};
}

CouplingGraph wheel(uint64_t n) {
  require(n >= 4, "a wheel needs a hub and a ring of at least three");
  std::vector<Edge> edges;
  for (uint64_t i = 1; i < n; ++i) edges.push_back({0, i});
  // The rim closes at qubit 1, not at the hub: n = 5 ends with (4, 1).
  for (uint64_t i = 1; i < n; ++i) edges.push_back({i, i + 1 < n ? i + 1 : 1});
  return {"wheel_" + std::to_string(n), n, std::move(edges)};
}

CouplingGraph heavy_hex_27() {
  return {"heavy_hex_27", 27,
          {{0, 1},   {1, 2},   {1, 4},   {2, 3},   {3, 5},   {4, 7},   {5, 8},   {6, 7},   {7, 10},  {8, 9},
           {8, 11},  {10, 12}, {11, 14}, {12, 13}, {12, 15}, {13, 14}, {14, 16}, {15, 18}, {16, 19}, {17, 18},
           {18, 21}, {19, 20}, {19, 22}, {21, 23}, {22, 25}, {23, 24}, {24, 25}, {25, 26}}};
}

CouplingGraph heavy_hex_33() {
  // Top row 0..14, bridges 15, 16, 17 below columns 3, 7, 11, bottom row 18..32.
  std::vector<Edge> edges;
  for (uint64_t k = 0; k < 14; ++k) {
    edges.push_back({k, k + 1});
    edges.push_back({18 + k, 19 + k});
  }
  const uint64_t bridges[3][2] = {{15, 3}, {16, 7}, {17, 11}};
  for (auto [bridge, column] : bridges) {
    // Column 7 gives (7, 16) and (16, 25), as the bottom row starts at 18.
    edges.push_back({column, bridge});
    edges.push_back({bridge, 18 + column});
  }
  std::sort(edges.begin(), edges.end());
  return {"heavy_hex_33", 33, std::move(edges)};
}

CouplingGraph heavy_hex(uint64_t d) {
  require(d >= 3 && d % 2 == 1 && d < (1u << 15), "the heavy-hex distance must be odd, at least 3 and below 32768");
  // Data qubits r * d + c, then the vertical connectors between data rows, then
  // the horizontal connectors inside each data row.
  const uint64_t data = d * d, vertical = (d * d - 1) / 2, n = data + vertical + d * (d - 1);
  // For d = 3 the data qubits are 0 to 8, the vertical connectors 9 to 12 and the horizontal ones
  // 13 to 18, so horizontal(1, 0) is 15.
  auto horizontal = [&](uint64_t r, uint64_t c) { return data + vertical + r * (d - 1) + c; };
  std::vector<Edge> edges;
  for (uint64_t r = 0; r < d; ++r) {
    for (uint64_t c = 0; c + 1 < d; ++c) {
      edges.push_back({r * d + c, horizontal(r, c)});
      edges.push_back({r * d + c + 1, horizontal(r, c)});
    }
  }
  uint64_t q = data;
  // Takes the next vertical connector number. Each of the d - 1 gaps uses (d + 1) / 2 of them, so
  // q ends at data + vertical, just where the horizontal numbers begin.
  auto join = [&](uint64_t a, uint64_t b) {
    edges.push_back({a, q});
    edges.push_back({b, q});
    ++q;
  };
  for (uint64_t i = 0; i + 1 < d; ++i) {
    // Even gaps start with a connector at column 0 joining data qubits and then
    // join the horizontal connectors of the odd columns; odd gaps join those of
    // the even columns and end with one at column d-1 joining data qubits.
    if (i % 2 == 0) {
      // For d = 3, gap 0 joins 0 and 3 through connector 9, then 14 and 16 through connector 10.
      join(i * d, (i + 1) * d);
      for (uint64_t c = 1; c + 1 < d; c += 2) join(horizontal(i, c), horizontal(i + 1, c));
    } else {
      for (uint64_t c = 0; c + 1 < d; c += 2) join(horizontal(i, c), horizontal(i + 1, c));
      join(i * d + d - 1, (i + 1) * d + d - 1);
    }
  }
  // Ends must be ordered before the sort, since a horizontal connector has a higher number than
  // the vertical one it meets: (14, 10) becomes (10, 14).
  for (auto& [u, v] : edges) {
    if (u > v) std::swap(u, v);
  }
  std::sort(edges.begin(), edges.end());
  // The name carries the qubit count, not the distance: d = 3 gives heavy_hex_19.
  return {"heavy_hex_" + std::to_string(n), n, std::move(edges)};
}

}  // namespace velkor::graphs
