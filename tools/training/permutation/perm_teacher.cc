// Teachers for the permutation policies: an exact distance table for small
// graphs and a sampled-rollout teacher for the larger ones.
//
// A state is a permutation in the synthesis sense: entry p is the value at
// position p, the token at position p belongs at position state[p], and
// swapping along edge (u, v) exchanges the entries at u and v. The goal is the
// identity. States travel as n bytes each on standard input; answers go to
// standard output as little-endian words, one per state.
//
// Usage (edges as "0-1,1-2,..."; their order is the action order):
//   perm_teacher bfs   --edges E --out TABLE        exact table, n <= 12 (2 bits/state: distance mod 3)
//   perm_teacher label --edges E --table TABLE      uint64 mask of the optimal first swaps
//   perm_teacher dist  --edges E --table TABLE      uint32 exact swap count
//   perm_teacher label --edges E --rollouts K [--seed S] [--threads T]
//                                                   uint64 mask of the swaps whose best of K
//                                                   sampled greedy completions is shortest
//   perm_teacher excess --edges E --rollouts K ...   per action one byte: swaps its best completion
//                                                   takes beyond the best action's (0 on the whole
//                                                   mask where nothing was searched), 255 if unscored
//   perm_teacher solve --edges E --rollouts K [--seed S]
//                                                   uint32 length of the best of K greedy solutions
//   perm_teacher label|solve --edges E --beam W     the same from a beam search of width W
//   --stuck-only (sampled label/excess/follow): score swaps by rollouts only where no good swap
//                exists, elsewhere the mask is the good swaps; without it the good swaps are ranked
//                too wherever there are two or more
//   --both-ends (sampled label/follow/solve): where only the inverse offers a double-closer swap the
//                mask is the no-swap action (bit = number of edges); completions use both orientations
//   --critical (label modes): keep only the swaps of the mask whose farther token has the longest way left

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/rng.h"
#include "graphs/coupling_maps.h"

using velkor::Rng;

namespace {

constexpr uint32_t kUnsolved = 1u << 30;

/// A coupling graph with all-pairs distances.
struct Graph {
  int n = 0;
  std::vector<std::pair<int, int>> edges;
  std::vector<int32_t> dist;  // n×n, -1 between components
  std::vector<std::vector<bool>> bridge;  // n×n: the edge u-v lies on no cycle
  int d(int a, int b) const { return dist[a * n + b]; }
};

Graph parse_graph(const std::string& text) {
  Graph g;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(pos, comma - pos);
    size_t dash = item.find('-');
    int u = std::stoi(item.substr(0, dash)), v = std::stoi(item.substr(dash + 1));
    g.edges.push_back({u, v});
    g.n = std::max(g.n, std::max(u, v) + 1);
    pos = comma + 1;
  }
  const velkor::graphs::CouplingGraph coupling("--edges", g.n, {g.edges.begin(), g.edges.end()});
  const auto neighbours = coupling.neighbours();
  g.dist = coupling.distances();
  g.bridge.assign(g.n, std::vector<bool>(g.n, false));
  for (auto [u, v] : g.edges) {
    // u-v is a bridge when v is unreachable from u without it.
    std::vector<bool> seen(g.n, false);
    std::vector<uint64_t> stack{static_cast<uint64_t>(u)};
    seen[u] = true;
    while (!stack.empty()) {
      const uint64_t x = stack.back();
      stack.pop_back();
      for (const uint64_t y : neighbours[x])
        if (!seen[y] && !((x == u && y == v) || (x == v && y == u))) {
          seen[y] = true;
          stack.push_back(y);
        }
    }
    g.bridge[u][v] = g.bridge[v][u] = !seen[v];
  }
  return g;
}

// ---------------------------------------------------------------- exact table

uint64_t factorial(int k) {
  uint64_t f = 1;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

/// Lehmer rank of a permutation of 0..n-1.
struct Ranker {
  int n;
  std::array<uint64_t, 16> fact{};
  explicit Ranker(int n_) : n(n_) {
    for (int i = 0; i < n; ++i) fact[i] = factorial(n - 1 - i);
  }
  uint64_t rank(const uint8_t* p) const {
    uint32_t unused = (1u << n) - 1;
    uint64_t r = 0;
    for (int i = 0; i < n; ++i) {
      r += std::popcount(unused & ((1u << p[i]) - 1)) * fact[i];
      unused &= ~(1u << p[i]);
    }
    return r;
  }
  void unrank(uint64_t r, uint8_t* p) const {
    uint32_t unused = (1u << n) - 1;
    for (int i = 0; i < n; ++i) {
      uint64_t digit = r / fact[i];
      r %= fact[i];
      uint32_t mask = unused;
      for (uint64_t k = 0; k < digit; ++k) mask &= mask - 1;
      int value = std::countr_zero(mask);
      p[i] = static_cast<uint8_t>(value);
      unused &= ~(1u << value);
    }
  }
};

/// Distances mod 3 in 2 bits per state; 3 means not reached.
struct Table {
  uint64_t size = 0;
  std::vector<uint64_t> words;
  void init(uint64_t states) {
    size = states;
    words.assign((states + 31) / 32, ~0ULL);
  }
  unsigned get(uint64_t i) const { return (words[i >> 5] >> ((i & 31) * 2)) & 3; }
  void set(uint64_t i, unsigned v) {
    uint64_t& w = words[i >> 5];
    unsigned shift = (i & 31) * 2;
    w = (w & ~(3ULL << shift)) | (uint64_t(v) << shift);
  }
};

int run_bfs(const Graph& g, const std::string& out) {
  if (g.n > 12) {
    std::cerr << "bfs: at most 12 qubits\n";
    return 2;
  }
  Ranker ranker(g.n);
  const uint64_t states = factorial(g.n);
  Table table;
  table.init(states);
  std::vector<uint64_t> frontier((states + 63) / 64, 0), next((states + 63) / 64, 0);
  std::vector<uint8_t> p(g.n);
  for (int i = 0; i < g.n; ++i) p[i] = i;
  uint64_t start = ranker.rank(p.data());
  table.set(start, 0);
  frontier[start >> 6] |= 1ULL << (start & 63);
  uint64_t reached = 1;
  auto t0 = std::chrono::steady_clock::now();
  for (int depth = 0;; ++depth) {
    uint64_t layer = 0;
    std::fill(next.begin(), next.end(), 0);
    for (uint64_t w = 0; w < frontier.size(); ++w) {
      uint64_t bits = frontier[w];
      while (bits) {
        uint64_t r = (w << 6) | std::countr_zero(bits);
        bits &= bits - 1;
        ranker.unrank(r, p.data());
        for (auto [u, v] : g.edges) {
          std::swap(p[u], p[v]);
          uint64_t q = ranker.rank(p.data());
          if (table.get(q) == 3) {
            table.set(q, (depth + 1) % 3);
            next[q >> 6] |= 1ULL << (q & 63);
            ++layer;
          }
          std::swap(p[u], p[v]);
        }
      }
    }
    reached += layer;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cerr << "depth " << depth + 1 << ": " << layer << " states (" << reached << "/" << states << ", "
              << secs << " s)\n";
    if (layer == 0) break;
    frontier.swap(next);
  }
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(table.words.data()), table.words.size() * sizeof(uint64_t));
  return file ? 0 : 1;
}

bool load_table(const Graph& g, const std::string& path, Table& table) {
  table.init(factorial(g.n));
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(table.words.data()), table.words.size() * sizeof(uint64_t));
  return static_cast<bool>(file);
}

/// Optimal first swaps: the neighbours one step closer (parity makes every
/// neighbour exactly one step closer or farther).
uint64_t table_mask(const Graph& g, const Ranker& ranker, const Table& table, uint8_t* p) {
  unsigned here = table.get(ranker.rank(p));
  uint64_t mask = 0;
  for (size_t e = 0; e < g.edges.size(); ++e) {
    auto [u, v] = g.edges[e];
    std::swap(p[u], p[v]);
    if (table.get(ranker.rank(p)) == (here + 2) % 3) mask |= 1ULL << e;
    std::swap(p[u], p[v]);
  }
  return mask;
}

bool solved(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != i) return false;
  return true;
}

uint32_t table_dist(const Graph& g, const Ranker& ranker, const Table& table, uint8_t* p) {
  uint32_t steps = 0;
  while (!solved(p, g.n)) {
    uint64_t mask = table_mask(g, ranker, table, p);
    if (!mask) return kUnsolved;
    auto [u, v] = g.edges[std::countr_zero(mask)];
    std::swap(p[u], p[v]);
    ++steps;
  }
  return steps;
}

// ----------------------------------------------------------- sampled teacher

/// Change of the summed token distances when swapping along edge (u, v): −2
/// when both tokens move closer, 0 when one does, +2 when neither does.
int gain(const Graph& g, const uint8_t* p, int u, int v) {
  return g.d(v, p[u]) - g.d(u, p[u]) + g.d(u, p[v]) - g.d(v, p[v]);
}

int total_distance(const Graph& g, const uint8_t* p) {
  int s = 0;
  for (int i = 0; i < g.n; ++i) s += g.d(i, p[i]);
  return s;
}

/// Keeps, among the swaps of `mask`, those whose farther token has the longest
/// way left: moving the tokens on the critical path first keeps circuits shallow.
uint64_t critical_first(const Graph& g, const uint8_t* p, uint64_t mask) {
  if (!(mask & ((1ULL << g.edges.size()) - 1))) return mask;  // only the no-swap action
  int best = -1;
  uint64_t kept = 0;
  for (size_t e = 0; e < g.edges.size(); ++e) {
    if (!(mask >> e & 1)) continue;
    auto [u, v] = g.edges[e];
    int score = std::max(g.d(u, p[u]), g.d(v, p[v]));
    if (score > best) {
      best = score;
      kept = 0;
    }
    if (score == best) kept |= 1ULL << e;
  }
  return kept;
}

/// Whether swapping along (u, v) lets the token at u overtake the token at v:
/// the first moves closer, the second is not home and its target lies on the
/// first one's shortest way on, so they must pass each other anyway. On a path
/// these swaps together with the double-closer ones are exactly the swaps that
/// remove an inversion, which are optimal there.
bool overtakes(const Graph& g, const uint8_t* p, int u, int v) {
  int a = p[u], b = p[v];
  if (!g.bridge[u][v]) return false;  // on a cycle the two can go round each other
  return g.d(v, a) < g.d(u, a) && g.d(v, b) + g.d(b, a) == g.d(v, a);
}

/// The swaps a good solution makes next: double-closer swaps when there are
/// any, else overtaking swaps; `neutral` gets the other swaps that move a token
/// closer.
void good_swaps(const Graph& g, const uint8_t* p, std::vector<int>& good, std::vector<int>& neutral) {
  good.clear();
  neutral.clear();
  bool any_happy = false;
  for (size_t e = 0; e < g.edges.size(); ++e) {
    auto [u, v] = g.edges[e];
    if (gain(g, p, u, v) < 0) {
      if (!any_happy) good.clear();
      any_happy = true;
      good.push_back(static_cast<int>(e));
    }
    else if (!any_happy && gain(g, p, u, v) == 0 && (overtakes(g, p, u, v) || overtakes(g, p, v, u)))
      good.push_back(static_cast<int>(e));
  }
  for (size_t e = 0; e < g.edges.size(); ++e) {
    auto [u, v] = g.edges[e];
    if (gain(g, p, u, v) == 0 && (p[u] != u || p[v] != v)) neutral.push_back(static_cast<int>(e));
  }
}

/// --both-ends: the synthesis loop flips the state to its inverse at random, so
/// a swap may land at either end of the circuit. A swap on edge (u, v) of the
/// inverse exchanges the destinations of the tokens bound for u and v. Where no
/// swap moves two tokens closer but one in the inverse does, the teacher
/// answers the no-swap action (it costs a step, not a swap; the next step sees
/// the inverse with probability 1/2) and its completions take that swap.
bool both_ends = false;

/// Writes the inverse of `p` into `inverse`.
void inverse_of(const std::vector<uint8_t>& p, std::vector<uint8_t>& inverse) {
  inverse.resize(p.size());
  for (size_t i = 0; i < p.size(); ++i) inverse[p[i]] = static_cast<uint8_t>(i);
}

void invert(std::vector<uint8_t>& p, std::vector<uint8_t>& tmp) {
  inverse_of(p, tmp);
  p.swap(tmp);
}

bool any_double_closer(const Graph& g, const uint8_t* p) {
  for (auto [u, v] : g.edges)
    if (gain(g, p, u, v) < 0) return true;
  return false;
}

/// Whether the inverse of `p` (but not `p`) offers a swap moving two tokens
/// closer; `inverse` is scratch space for it.
bool better_inverted(const Graph& g, const std::vector<uint8_t>& p, std::vector<uint8_t>& inverse) {
  if (any_double_closer(g, p.data())) return false;
  inverse_of(p, inverse);
  return any_double_closer(g, inverse.data());
}

/// One randomized greedy completion: a uniformly chosen good swap when there is
/// one; otherwise a swap that moves a token closer, preferring one after which a
/// good swap exists. Returns the number of swaps, or kUnsolved past `cap`.
uint32_t rollout(const Graph& g, std::vector<uint8_t>& p, Rng& rng, uint32_t cap,
                 std::vector<int>& happy, std::vector<int>& neutral) {
  uint32_t steps = 0;
  int remaining = total_distance(g, p.data());
  std::vector<int> probe, probe_neutral;
  std::vector<uint8_t> tmp, flipped;
  int last = -1;
  while (remaining > 0) {
    if (steps >= cap) return kUnsolved;
    if (both_ends && better_inverted(g, p, flipped)) {
      invert(p, tmp);
      last = -1;
    }
    good_swaps(g, p.data(), happy, neutral);
    // Never undo the previous swap.
    std::erase(happy, last);
    std::erase(neutral, last);
    if (happy.empty() && neutral.empty()) return kUnsolved;
    int chosen;
    if (!happy.empty()) {
      chosen = happy[rng.uniform_index(happy.size())];
    } else {
      rng.shuffle(neutral.data(), neutral.size());
      chosen = neutral.front();
      for (int e : neutral) {
        auto [u, v] = g.edges[e];
        std::swap(p[u], p[v]);
        good_swaps(g, p.data(), probe, probe_neutral);
        bool other_end = both_ends && probe.empty() && better_inverted(g, p, flipped);
        std::swap(p[u], p[v]);
        if (other_end || (!probe.empty() && !(probe.size() == 1 && probe[0] == e))) {
          chosen = e;
          break;
        }
      }
    }
    auto [u, v] = g.edges[chosen];
    remaining += gain(g, p.data(), u, v);
    std::swap(p[u], p[v]);
    last = chosen;
    ++steps;
  }
  return steps;
}

uint32_t best_rollout(const Graph& g, const std::vector<uint8_t>& start, int rollouts, Rng& rng,
                      std::vector<uint8_t>& work, std::vector<int>& happy, std::vector<int>& neutral) {
  uint32_t cap = 4 * total_distance(g, start.data()) / 2 + 16;
  uint32_t best = kUnsolved;
  for (int k = 0; k < rollouts; ++k) {
    work = start;
    uint32_t len = rollout(g, work, rng, std::min(cap, best), happy, neutral);
    best = std::min(best, len);
  }
  return best;
}

/// The candidate swaps (the good ones when there are any, else those that move a
/// token closer) whose best of `rollouts` sampled completions is shortest.
uint32_t tolerance = 0;  // --tolerance: extra swaps over the best sampled length still counted good

/// With `excess` (one byte per action, the no-swap action last), also reports how many swaps
/// each action's best completion takes beyond the best one: 0 for every action of the mask
/// where no search was made, kNoCandidate for actions never scored.
constexpr uint8_t kNoCandidate = 255;

uint64_t sampled_mask(const Graph& g, const std::vector<uint8_t>& state, int rollouts, Rng& rng,
                      bool only_when_stuck = false, uint8_t* excess = nullptr) {
  std::vector<uint8_t> next, work;
  std::vector<int> happy, neutral, candidates;
  if (excess) std::fill(excess, excess + g.edges.size() + 1, kNoCandidate);
  const auto unsearched = [&](uint64_t mask) {
    if (excess)
      for (size_t a = 0; a <= g.edges.size(); ++a)
        if (mask >> a & 1) excess[a] = 0;
    return mask;
  };
  good_swaps(g, state.data(), candidates, neutral);
  if (both_ends) {
    std::vector<uint8_t> flipped;
    if (better_inverted(g, state, flipped)) return unsearched(1ULL << g.edges.size());
  }
  if (only_when_stuck && !candidates.empty()) {
    uint64_t mask = 0;
    for (int e : candidates) mask |= 1ULL << e;
    return unsearched(mask);
  }
  // A lone good swap needs no ranking. (Only where good swaps are scored at all: the
  // stuck-only labelling keeps its random stream as it was.)
  if (!only_when_stuck && candidates.size() == 1) return unsearched(1ULL << candidates[0]);
  if (candidates.empty()) {
    candidates = neutral;
    if (rollouts == 0) {
      // No search: push a token on through a token that is already home.
      std::vector<int> through_home;
      for (int e : neutral) {
        auto [u, v] = g.edges[e];
        if (state[u] == u || state[v] == v) through_home.push_back(e);
      }
      if (!through_home.empty()) candidates = through_home;
      uint64_t mask = 0;
      for (int e : candidates) mask |= 1ULL << e;
      return unsearched(mask);
    }
  }
  std::vector<uint32_t> lengths(candidates.size());
  uint32_t best = UINT32_MAX;  // so that a state whose completions all fail still gets a mask
  for (size_t k = 0; k < candidates.size(); ++k) {
    auto [u, v] = g.edges[candidates[k]];
    next = state;
    std::swap(next[u], next[v]);
    lengths[k] = 1 + best_rollout(g, next, rollouts, rng, work, happy, neutral);
    best = std::min(best, lengths[k]);
  }
  // Sampled lengths are noisy: every swap within `tolerance` of the best counts.
  uint64_t mask = 0;
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (lengths[k] <= best + tolerance) mask |= 1ULL << candidates[k];
    if (excess && lengths[k] != kUnsolved + 1)
      excess[candidates[k]] = static_cast<uint8_t>(std::min<uint32_t>(lengths[k] - best, kNoCandidate - 1));
  }
  // Every completion failed: the mask is all candidates, none ranked above another.
  if (best == kUnsolved + 1) return unsearched(mask);
  return mask;
}

/// Follows the sampled teacher from `state` (a uniformly chosen swap of its
/// mask at every step); returns the number of swaps.
uint32_t follow(const Graph& g, std::vector<uint8_t> state, int rollouts, bool critical, bool stuck, Rng& rng) {
  uint32_t steps = 0;
  std::vector<uint8_t> tmp;
  while (total_distance(g, state.data()) > 0 && steps < 1000) {
    uint64_t mask = sampled_mask(g, state, rollouts, rng, stuck);
    if (critical) mask = critical_first(g, state.data(), mask);
    if (mask == 1ULL << g.edges.size()) {
      invert(state, tmp);  // the no-swap action: wait for the other orientation
      continue;
    }
    std::vector<int> options;
    for (size_t e = 0; e < g.edges.size(); ++e)
      if (mask >> e & 1) options.push_back(static_cast<int>(e));
    auto [u, v] = g.edges[options[rng.uniform_index(options.size())]];
    std::swap(state[u], state[v]);
    ++steps;
  }
  return steps;
}

// ------------------------------------------------------------- beam teacher

/// Beam search over swap sequences. Every candidate at one level has made the
/// same number of swaps, so the one with the smallest summed token distance
/// has used the fewest swaps that did not move two tokens closer; ties prefer
/// states offering more such double-closer swaps, then chance. Returns the
/// solution length and the mask of first swaps that start a shortest solution
/// found. Candidates never undo their previous swap.
struct BeamNode {
  std::vector<uint8_t> p;
  int h = 0;
  int first = -1;
  int last = -1;
  uint64_t hash = 0;
};

uint64_t state_hash(const uint8_t* p, int n) {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL + i;
  return h;
}

int happy_count(const Graph& g, const uint8_t* p) {
  int c = 0;
  for (auto [u, v] : g.edges)
    if (gain(g, p, u, v) < 0) ++c;
  return c;
}

std::pair<uint32_t, uint64_t> beam_search(const Graph& g, const std::vector<uint8_t>& start, int width, Rng& rng) {
  if (total_distance(g, start.data()) == 0) return {0, 0};
  struct Child {
    int parent, edge, h, happy;
    uint32_t noise;
  };
  std::vector<BeamNode> beam(1), next;
  beam[0].p = start;
  beam[0].h = total_distance(g, start.data());
  std::vector<Child> children;
  std::vector<uint64_t> seen;
  const uint32_t cap = 2 * beam[0].h + 16;
  for (uint32_t level = 1; level <= cap; ++level) {
    children.clear();
    uint64_t solved_mask = 0;
    for (size_t b = 0; b < beam.size(); ++b) {
      BeamNode& node = beam[b];
      for (size_t e = 0; e < g.edges.size(); ++e) {
        if (static_cast<int>(e) == node.last) continue;
        auto [u, v] = g.edges[e];
        int delta = gain(g, node.p.data(), u, v);
        if (delta > 0) continue;
        int h = node.h + delta;
        if (h == 0) {
          solved_mask |= 1ULL << (node.first < 0 ? e : node.first);
          continue;
        }
        std::swap(node.p[u], node.p[v]);
        int happy = happy_count(g, node.p.data());
        std::swap(node.p[u], node.p[v]);
        children.push_back({static_cast<int>(b), static_cast<int>(e), h, happy, rng.next_u32()});
      }
    }
    if (solved_mask) return {level, solved_mask};
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
      if (a.h != b.h) return a.h < b.h;
      if (a.happy != b.happy) return a.happy > b.happy;
      return a.noise < b.noise;
    });
    next.clear();
    seen.clear();
    for (const Child& c : children) {
      if (static_cast<int>(next.size()) >= width) break;
      const BeamNode& parent = beam[c.parent];
      BeamNode child;
      child.p = parent.p;
      auto [u, v] = g.edges[c.edge];
      std::swap(child.p[u], child.p[v]);
      child.hash = state_hash(child.p.data(), g.n);
      if (std::find(seen.begin(), seen.end(), child.hash) != seen.end()) continue;
      seen.push_back(child.hash);
      child.h = c.h;
      child.first = parent.first < 0 ? c.edge : parent.first;
      child.last = c.edge;
      next.push_back(std::move(child));
    }
    beam.swap(next);
    if (beam.empty()) break;
  }
  return {kUnsolved, 0};
}

std::vector<std::vector<uint8_t>> read_states(int n) {
  std::vector<std::vector<uint8_t>> states;
  std::vector<uint8_t> buf(n);
  while (std::fread(buf.data(), 1, n, stdin) == static_cast<size_t>(n)) states.push_back(buf);
  return states;
}

template <class T>
void write_words(const std::vector<T>& words) {
  std::fwrite(words.data(), sizeof(T), words.size(), stdout);
  std::fflush(stdout);
}

/// Runs `work(i, rng)` for every state on `threads` threads with one seeded generator each.
template <class Fn>
void parallel(size_t count, int threads, uint64_t seed, Fn work) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      Rng rng(seed * 1000003 + t);
      for (size_t i = t; i < count; i += threads) work(i, rng);
    });
  for (auto& th : pool) th.join();
}

std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback = "") {
  for (int i = 2; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: perm_teacher bfs|label|dist|solve --edges E [options]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const Graph g = parse_graph(arg(argc, argv, "--edges"));
  if (g.n == 0 || g.edges.size() > 64) {
    std::cerr << "perm_teacher: need --edges with 1..64 edges\n";
    return 2;
  }
  const std::string table_path = arg(argc, argv, "--table");
  const int rollouts = std::stoi(arg(argc, argv, "--rollouts", "8"));
  const uint64_t seed = std::stoull(arg(argc, argv, "--seed", "1"));
  const int threads = std::stoi(arg(argc, argv, "--threads", "1"));
  const int beam_width = std::stoi(arg(argc, argv, "--beam", "0"));
  bool critical = false;
  tolerance = std::stoul(arg(argc, argv, "--tolerance", "0"));
  bool stuck = false;  // --stuck-only: rollouts only where no good swap exists
  for (int i = 2; i < argc; ++i) {
    critical |= std::string(argv[i]) == "--critical";
    stuck |= std::string(argv[i]) == "--stuck-only";
    both_ends |= std::string(argv[i]) == "--both-ends";
  }

  if (mode == "bfs") return run_bfs(g, arg(argc, argv, "--out"));

  auto states = read_states(g.n);
  if (!table_path.empty()) {
    Table table;
    if (!load_table(g, table_path, table)) {
      std::cerr << "perm_teacher: cannot read table " << table_path << "\n";
      return 1;
    }
    Ranker ranker(g.n);
    if (mode == "label") {
      std::vector<uint64_t> out(states.size());
      parallel(states.size(), threads, seed, [&](size_t i, Rng&) {
        out[i] = table_mask(g, ranker, table, states[i].data());
        if (critical) out[i] = critical_first(g, states[i].data(), out[i]);
      });
      write_words(out);
    } else if (mode == "dist") {
      std::vector<uint32_t> out(states.size());
      parallel(states.size(), threads, seed, [&](size_t i, Rng&) {
        out[i] = table_dist(g, ranker, table, states[i].data());
      });
      write_words(out);
    } else {
      std::cerr << "perm_teacher: unknown mode " << mode << "\n";
      return 2;
    }
    return 0;
  }
  if (mode == "excess") {
    const size_t actions = g.edges.size() + 1;
    std::vector<uint8_t> out(states.size() * actions);
    parallel(states.size(), threads, seed, [&](size_t i, Rng& rng) {
      sampled_mask(g, states[i], rollouts, rng, stuck, &out[i * actions]);
    });
    write_words(out);
  } else if (mode == "label") {
    std::vector<uint64_t> out(states.size());
    parallel(states.size(), threads, seed, [&](size_t i, Rng& rng) {
      out[i] = beam_width > 0 ? beam_search(g, states[i], beam_width, rng).second
                              : sampled_mask(g, states[i], rollouts, rng, stuck);
      if (critical) out[i] = critical_first(g, states[i].data(), out[i]);
    });
    write_words(out);
  } else if (mode == "follow") {
    std::vector<uint32_t> out(states.size());
    parallel(states.size(), threads, seed, [&](size_t i, Rng& rng) { out[i] = follow(g, states[i], rollouts, critical, stuck, rng); });
    write_words(out);
  } else if (mode == "solve") {
    std::vector<uint32_t> out(states.size());
    parallel(states.size(), threads, seed, [&](size_t i, Rng& rng) {
      std::vector<uint8_t> work;
      std::vector<int> happy, neutral;
      out[i] = beam_width > 0 ? beam_search(g, states[i], beam_width, rng).first
                              : best_rollout(g, states[i], rollouts, rng, work, happy, neutral);
    });
    write_words(out);
  } else {
    std::cerr << "perm_teacher: unknown mode " << mode << "\n";
    return 2;
  }
  return 0;
}
