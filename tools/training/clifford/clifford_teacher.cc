// Training tool: the heuristic Clifford teacher of tools/training/clifford/heuristic.py
// (solve with tries = 1), for many tableaux at once. Its answers are the same action
// lists, gate for gate: every search order and tie rule below follows that module.
//
// Usage:
//   clifford_teacher <model file> <edges, e.g. 0-1,1-2 (or - for none)> <beam> <cx_weight>
// The model file is the one clifford_eval reads (n, default_n_steps, the number of
// ops, then per op: kind q0 q1 with kind 0 = h, 1 = s, 2 = sx, 3 = cx; anything after
// the ops is ignored). The ops are the action list the answers index; the edges, a
// tree on the n qubits, are where the teacher may place cx.
// Reads tableaux on standard input, n² cell codes of one byte each, and writes for
// each a record of 256 bytes: a status byte (0 solved, 1 not a symplectic tableau,
// 2 a gate of the solution is not among the ops), then the action ids of the
// solution, padded with 0xFF. The ids applied in order on the column side of the
// tableau leave the identity. A solution longer than 255 gates stops the tool with
// an error (the teacher's are about 130 on 9 qubits).
//
// How the teacher works is told in heuristic.py. The beam keeps the first children
// among equal costs, so the order in which leaves are tried decides ties: ascending
// qubit, column side before row side, in both.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <queue>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr int64_t INF = int64_t{1} << 40;
constexpr size_t kRecord = 256;
constexpr uint64_t kMaxQubits = 16;

// The engine's block maps on cell codes (tableau.py).
constexpr uint8_t COL_H[16] = {0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15};
constexpr uint8_t COL_S[16] = {0, 3, 2, 1, 12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5};
constexpr uint8_t BLOCK_INVERSE[16] = {0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15};

enum Kind : uint8_t { H = 0, S = 1, SX = 2, CX = 3 };

struct Gate {
  uint8_t kind, q0, q1;
};
using Gates = std::vector<Gate>;

/// Cells (control, target) of one row after a column-side cx.
inline void cx_pair(uint8_t& a, uint8_t& b) {
  a ^= b & 0b1010;
  b ^= a & 0b0101;
}

// ------------------------------------------------------------------ one edge, one row

/// Gates on an edge (child, parent) as cell-pair maps: h child, s child, h parent,
/// s parent, cx child → parent, cx parent → child.
constexpr int kEdgeGates = 6;

inline void edge_step(uint8_t& a, uint8_t& b, int gate) {
  switch (gate) {
    case 0: a = COL_H[a]; break;
    case 1: a = COL_S[a]; break;
    case 2: b = COL_H[b]; break;
    case 3: b = COL_S[b]; break;
    case 4: cx_pair(a, b); break;
    default: cx_pair(b, a); break;
  }
}

struct Teacher {
  uint64_t n = 0;
  std::vector<std::pair<int, int>> edges;  // sorted, each (low, high)
  int64_t merge[16][16][16];               // [a][b][b']: cheapest word taking (a, b) to (0, b')
  uint16_t pred_state[256][256];           // [start][state]: the shortest-path tree of each start
  uint8_t pred_gate[256][256];
  int64_t local_cost[16];
  std::vector<uint8_t> local_word[16];  // per cell code, the h/s word (0 = h, 1 = s) to the identity block

  void build_tables(int64_t cx_weight);
  void edge_word(int a, int b, int b_after, int child, int parent, Gates& out) const;
  bool decouple(const uint8_t* row, const std::vector<std::vector<int>>& adj, int root, int64_t& cost,
                Gates& gates) const;
  int solve(const std::vector<uint8_t>& cells, size_t width, Gates& out) const;

  // The tree programme's nodes and steps for one sweep (reused between calls).
  struct Step {
    int u, child;
    std::array<uint8_t, 16> arg;
  };
  struct Node {
    int v;
    std::array<int64_t, 16> dist;
    std::vector<int> steps;
  };
  mutable std::vector<Node> nodes;
  mutable std::vector<Step> steps;
  int tree_dp(const uint8_t* row, const std::vector<std::vector<int>>& adj, int v, int up) const;
  void back(int node, int final, Gates& out) const;
};

/// Dijkstra from each of the 256 cell pairs of an edge: the heap pops the least
/// (distance, state) first and only a strictly shorter path replaces a predecessor,
/// as heapq and `<` do in heuristic.merge_tables.
void Teacher::build_tables(int64_t cx_weight) {
  const int64_t weight[kEdgeGates] = {1, 1, 1, 1, cx_weight + 1, cx_weight + 1};
  for (int start = 0; start < 256; ++start) {
    std::array<int64_t, 256> dist;
    dist.fill(INF);
    dist[start] = 0;
    for (int t = 0; t < 256; ++t) pred_state[start][t] = 0xFFFF, pred_gate[start][t] = 0xFF;
    using Entry = std::pair<int64_t, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    heap.emplace(0, start);
    while (!heap.empty()) {
      const auto [d, s] = heap.top();
      heap.pop();
      if (d > dist[s]) continue;
      for (int g = 0; g < kEdgeGates; ++g) {
        uint8_t a = uint8_t(s >> 4), b = uint8_t(s & 15);
        edge_step(a, b, g);
        const int t = a * 16 + b;
        if (d + weight[g] < dist[t]) {
          dist[t] = d + weight[g];
          pred_state[start][t] = uint16_t(s);
          pred_gate[start][t] = uint8_t(g);
          heap.emplace(d + weight[g], t);
        }
      }
    }
    for (int b_after = 0; b_after < 16; ++b_after) merge[start >> 4][start & 15][b_after] = dist[b_after];
  }

  // Breadth-first from the identity block (9); h and s are involutions on cells, so the
  // word that reaches c from 9, read backwards, undoes c.
  bool known[16] = {};
  known[9] = true;
  for (auto& w : local_word) w.clear();
  std::vector<int> frontier = {9};
  while (!frontier.empty()) {
    std::vector<int> next;
    for (int c : frontier) {
      for (int which = 0; which < 2; ++which) {
        const int d = (which == 0 ? COL_H : COL_S)[c];
        if (!known[d]) {
          known[d] = true;
          local_word[d] = {uint8_t(which)};
          local_word[d].insert(local_word[d].end(), local_word[c].begin(), local_word[c].end());
          next.push_back(d);
        }
      }
    }
    frontier = std::move(next);
  }
  for (int c = 0; c < 16; ++c) local_cost[c] = known[c] ? int64_t(local_word[c].size()) : INF;
}

void Teacher::edge_word(int a, int b, int b_after, int child, int parent, Gates& out) const {
  const int start = a * 16 + b;
  const size_t begin = out.size();
  for (int state = b_after; state != start;) {
    const int g = pred_gate[start][state];
    switch (g) {
      case 0: out.push_back({H, uint8_t(child), 0}); break;
      case 1: out.push_back({S, uint8_t(child), 0}); break;
      case 2: out.push_back({H, uint8_t(parent), 0}); break;
      case 3: out.push_back({S, uint8_t(parent), 0}); break;
      case 4: out.push_back({CX, uint8_t(child), uint8_t(parent)}); break;
      default: out.push_back({CX, uint8_t(parent), uint8_t(child)}); break;
    }
    state = pred_state[start][state];
  }
  std::reverse(out.begin() + begin, out.end());
}

/// The subtree below `v` (away from `up`): node.dist[c] the least cost of merging every
/// cell of the subtree into v's so that v's cell is c. Children in adjacency order;
/// each merge keeps, per final cell, the first least (a, b) in a * 16 + b order, as
/// numpy's argmin over the flattened [a, b] does. Pairs with an infinite part are
/// skipped: they never win a finite entry, and an infinite entry is never followed.
int Teacher::tree_dp(const uint8_t* row, const std::vector<std::vector<int>>& adj, int v, int up) const {
  const int id = int(nodes.size());
  nodes.push_back(Node{v, {}, {}});
  nodes[id].dist.fill(INF);
  nodes[id].dist[row[v]] = 0;
  for (int u : adj[v]) {
    if (u == up) continue;
    const int child = tree_dp(row, adj, u, v);
    Step step{u, child, {}};
    std::array<int64_t, 16> best;
    best.fill(INF);
    step.arg.fill(0);
    const auto& child_dist = nodes[child].dist;
    const auto& dist = nodes[id].dist;
    for (int a = 0; a < 16; ++a) {
      if (child_dist[a] >= INF) continue;
      for (int b = 0; b < 16; ++b) {
        if (dist[b] >= INF) continue;
        const int64_t base = child_dist[a] + dist[b];
        const int64_t* m = merge[a][b];
        for (int c = 0; c < 16; ++c) {
          if (base + m[c] < best[c]) {
            best[c] = base + m[c];
            step.arg[c] = uint8_t(a * 16 + b);
          }
        }
      }
    }
    nodes[id].dist = best;
    nodes[id].steps.push_back(int(steps.size()));
    steps.push_back(step);
  }
  return id;
}

/// The gates that leave `node`'s subtree merged with the root's cell `final`.
void Teacher::back(int node, int final, Gates& out) const {
  const Node& here = nodes[node];
  struct Link {
    int step, a, b, after;
  };
  std::array<Link, kMaxQubits> chain;
  int links = 0, cur = final;
  for (auto it = here.steps.rbegin(); it != here.steps.rend(); ++it) {
    const int ab = steps[*it].arg[cur];
    chain[links++] = Link{*it, ab >> 4, ab & 15, cur};
    cur = ab & 15;
  }
  while (links-- > 0) {
    const Link& l = chain[links];
    back(steps[l.step].child, l.a, out);
    edge_word(l.a, l.b, l.after, steps[l.step].u, here.v, out);
  }
}

/// heuristic.decouple: (cost, gates) that turn block row `root` into the identity's
/// along the tree `adj`; false when none of the three sweeps can (not symplectic).
bool Teacher::decouple(const uint8_t* row, const std::vector<std::vector<int>>& adj, int root, int64_t& cost,
                       Gates& gates) const {
  bool found = false;
  std::array<uint8_t, kMaxQubits> first{}, after{};
  Gates candidate;
  for (int pick = 0; pick < 3; ++pick) {
    for (uint64_t q = 0; q < n; ++q) {
      const uint8_t c = row[q];
      first[q] = pick == 0 ? (c & 3) : pick == 1 ? (c >> 2) : ((c & 3) ^ (c >> 2));
    }
    nodes.clear();
    steps.clear();
    const int top = tree_dp(first.data(), adj, root, -1);
    std::array<int64_t, 16> dist = nodes[top].dist;
    dist[0] = INF;
    const int c1 = int(std::min_element(dist.begin(), dist.end()) - dist.begin());
    if (dist[c1] >= INF) continue;  // only a row of no Pauli at all
    candidate.clear();
    back(top, c1, candidate);
    int64_t total_cost = dist[c1];
    std::copy(row, row + n, after.begin());
    for (const Gate& g : candidate) {
      if (g.kind == H) after[g.q0] = COL_H[after[g.q0]];
      else if (g.kind == S) after[g.q0] = COL_S[after[g.q0]];
      else cx_pair(after[g.q0], after[g.q1]);
    }
    int c = after[root];
    if (!adj[root].empty()) {
      const int u = adj[root][0];
      nodes.clear();
      steps.clear();
      const int sub = tree_dp(after.data(), adj, u, root);
      const auto& sub_dist = nodes[sub].dist;
      int64_t least = INF;
      int cu = -1;
      for (int x = 0; x < 16; ++x) {
        if (sub_dist[x] >= INF) continue;
        for (int y = 0; y < 16; ++y) {
          const int64_t t = sub_dist[x] + merge[x][after[root]][y] + local_cost[y];
          if (t < least) least = t, cu = x, c = y;
        }
      }
      if (cu < 0) continue;
      total_cost += least;
      back(sub, cu, candidate);
      edge_word(cu, after[root], c, u, root, candidate);
    } else if (local_cost[c] >= INF) {
      continue;
    } else {
      total_cost += local_cost[c];
    }
    for (uint8_t w : local_word[c]) candidate.push_back({w == 0 ? H : S, uint8_t(root), 0});
    if (!found || total_cost < cost) {
      found = true;
      cost = total_cost;
      gates = candidate;
    }
  }
  return found;
}

// ------------------------------------------------------------------ whole tableaux

void apply_columns(std::vector<uint8_t>& cells, uint64_t n, const Gate& g) {
  if (g.kind == H || g.kind == S) {
    const uint8_t* table = g.kind == H ? COL_H : COL_S;
    for (uint64_t k = 0; k < n; ++k) cells[k * n + g.q0] = table[cells[k * n + g.q0]];
  } else {
    for (uint64_t k = 0; k < n; ++k) cx_pair(cells[k * n + g.q0], cells[k * n + g.q1]);
  }
}

void inverse(const std::vector<uint8_t>& cells, uint64_t n, std::vector<uint8_t>& out) {
  out.resize(n * n);
  for (uint64_t i = 0; i < n; ++i)
    for (uint64_t j = 0; j < n; ++j) out[i * n + j] = BLOCK_INVERSE[cells[j * n + i]];
}

/// Whether the rows are a symplectic basis: the two Paulis of each cell row (code & 3,
/// code >> 2 per qubit) anticommute, every other two commute.
bool symplectic(const std::vector<uint8_t>& cells, uint64_t n) {
  for (uint8_t c : cells)
    if (c > 15) return false;
  auto pauli = [&](uint64_t row, uint64_t q) -> unsigned {
    const uint8_t c = cells[(row / 2) * n + q];
    return row % 2 == 0 ? (c & 3u) : (c >> 2);
  };
  for (uint64_t i = 0; i < 2 * n; ++i) {
    for (uint64_t j = i + 1; j < 2 * n; ++j) {
      unsigned form = 0;
      for (uint64_t q = 0; q < n; ++q) {
        const unsigned p = pauli(i, q), r = pauli(j, q);
        form ^= ((p & 1) & (r >> 1)) ^ ((p >> 1) & (r & 1));
      }
      if (form != unsigned(i / 2 == j / 2)) return false;
    }
  }
  return true;
}

struct State {
  int64_t cost;
  std::vector<uint8_t> tableau;
  Gates front, back;
  uint32_t alive;  // bit q: qubit q is still left
};

/// heuristic._beam without noise; 0 with the column-side gates in `out`, 1 when the
/// tableau is not symplectic.
int Teacher::solve(const std::vector<uint8_t>& cells, size_t width, Gates& out) const {
  if (!symplectic(cells, n)) return 1;
  std::vector<State> states;
  states.push_back(State{0, cells, {}, {}, (uint32_t{1} << n) - 1});
  std::vector<uint8_t> inv, after;
  std::vector<std::vector<int>> adj(n);
  Gates gates;
  for (uint64_t level = 0; level < n; ++level) {
    std::vector<State> children;
    std::unordered_set<std::string> seen;
    for (const State& state : states) {
      const uint32_t alive = state.alive;
      for (auto& a : adj) a.clear();
      for (auto [a, b] : edges) {
        if ((alive >> a & 1) && (alive >> b & 1)) {
          adj[a].push_back(b);
          adj[b].push_back(a);
        }
      }
      std::vector<int> leaves;
      for (int q = 0; q < int(n); ++q)
        if ((alive >> q & 1) && adj[q].size() <= 1) leaves.push_back(q);
      inverse(state.tableau, n, inv);
      for (int side = 0; side < 2; ++side) {
        const std::vector<uint8_t>& view = side == 0 ? state.tableau : inv;
        for (int r : leaves) {
          int64_t step = 0;
          if (!decouple(view.data() + r * n, adj, r, step, gates)) return 1;
          after = view;
          for (const Gate& g : gates) apply_columns(after, n, g);
          std::vector<uint8_t> next;
          if (side == 0) next = after;
          else inverse(after, n, next);
          const uint32_t left = alive & ~(1u << r);
          std::string key(next.begin(), next.end());
          key.push_back(char(left & 0xFF));
          key.push_back(char(left >> 8));
          if (!seen.insert(std::move(key)).second) continue;
          State child{state.cost + step, std::move(next), state.front, state.back, left};
          Gates& grown = side == 0 ? child.front : child.back;
          grown.insert(grown.end(), gates.begin(), gates.end());
          children.push_back(std::move(child));
        }
      }
    }
    std::stable_sort(children.begin(), children.end(), [](const State& x, const State& y) { return x.cost < y.cost; });
    if (children.size() > width) children.erase(children.begin() + width, children.end());
    states = std::move(children);
    if (states.empty()) return 1;
  }
  const State* best = &states[0];
  for (const State& s : states)
    if (s.cost < best->cost) best = &s;
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = 0; j < n; ++j) {
      if (best->tableau[i * n + j] != (i == j ? 9 : 0)) {
        std::fprintf(stderr, "clifford_teacher: the solution misses the identity\n");
        std::exit(1);
      }
    }
  }
  out = best->front;
  out.insert(out.end(), best->back.rbegin(), best->back.rend());
  return 0;
}

/// Reads n and the ops of a model description; false when it is short or malformed.
bool read_model(const char* path, uint64_t& n, std::vector<Gate>& ops) {
  std::ifstream in(path);
  uint64_t steps = 0, count = 0;
  if (!(in >> n >> steps >> count) || n == 0 || n > kMaxQubits || count >= 0xFF) return false;
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t kind = 0, q0 = 0, q1 = 0;
    if (!(in >> kind >> q0 >> q1) || kind > 3 || q0 >= n || q1 >= n || (kind == CX && q0 == q1)) return false;
    ops.push_back({uint8_t(kind), uint8_t(q0), uint8_t(kind == CX ? q1 : 0)});
  }
  return true;
}

/// Parses "a-b,c-d" (or "-") into sorted (low, high) pairs; false unless they make a
/// tree on the n qubits.
bool read_edges(const char* text, uint64_t n, std::vector<std::pair<int, int>>& edges) {
  if (std::strcmp(text, "-") != 0) {
    for (const char* p = text; *p;) {
      char* end = nullptr;
      const uint64_t a = std::strtoull(p, &end, 10);
      if (end == p || *end != '-') return false;
      p = end + 1;
      const uint64_t b = std::strtoull(p, &end, 10);
      if (end == p || a >= n || b >= n || a == b) return false;
      edges.emplace_back(int(std::min(a, b)), int(std::max(a, b)));
      if (*end != ',' && *end != '\0') return false;
      p = *end == ',' ? end + 1 : end;
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (edges.size() + 1 != n) return false;
  std::vector<int> root(n);
  for (uint64_t q = 0; q < n; ++q) root[q] = int(q);
  auto find = [&](int q) {
    while (root[q] != q) q = root[q] = root[root[q]];
    return q;
  };
  for (auto [a, b] : edges) {
    const int x = find(a), y = find(b);
    if (x == y) return false;
    root[x] = y;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: clifford_teacher <model file> <edges a-b,c-d,...|-> <beam> <cx_weight>\n");
    return 2;
  }
  static Teacher teacher;
  std::vector<Gate> ops;
  if (!read_model(argv[1], teacher.n, ops)) {
    std::fprintf(stderr, "%s: not a model description\n", argv[1]);
    return 2;
  }
  const uint64_t n = teacher.n;
  if (!read_edges(argv[2], n, teacher.edges)) {
    std::fprintf(stderr, "clifford_teacher: %s is not a tree on %llu qubits\n", argv[2], (unsigned long long)n);
    return 2;
  }
  char* end = nullptr;
  const long long width = std::strtoll(argv[3], &end, 10);
  if (*end != '\0' || width < 1) return std::fprintf(stderr, "clifford_teacher: beam must be 1 or more\n"), 2;
  const long long cx_weight = std::strtoll(argv[4], &end, 10);
  if (*end != '\0' || cx_weight < 0) return std::fprintf(stderr, "clifford_teacher: cx_weight must be 0 or more\n"), 2;
  teacher.build_tables(cx_weight);

  // The action id of every gate the teacher can place; the last of equal ops, as the
  // Python side's dict does.
  auto slot = [&](const Gate& g) { return (size_t(g.kind) * kMaxQubits + g.q0) * kMaxQubits + g.q1; };
  std::vector<int> id_of(4 * kMaxQubits * kMaxQubits, -1);
  for (size_t a = 0; a < ops.size(); ++a) id_of[slot(ops[a])] = int(a);

  std::vector<uint8_t> cells(n * n);
  std::array<uint8_t, kRecord> record;
  Gates gates;
  while (std::fread(cells.data(), 1, cells.size(), stdin) == cells.size()) {
    record.fill(0xFF);
    record[0] = uint8_t(teacher.solve(cells, size_t(width), gates));
    if (record[0] == 0) {
      if (gates.size() > kRecord - 1) {
        std::fprintf(stderr, "clifford_teacher: a solution of %zu gates does not fit the %zu-byte record\n",
                     gates.size(), kRecord - 1);
        return 1;
      }
      for (size_t i = 0; i < gates.size(); ++i) {
        const int id = id_of[slot(gates[i])];
        if (id < 0) {
          std::fill(record.begin(), record.end(), 0xFF);
          record[0] = 2;
          break;
        }
        record[1 + i] = uint8_t(id);
      }
    }
    std::fwrite(record.data(), 1, record.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
