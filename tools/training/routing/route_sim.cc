// Training tool: a stand-alone replica of the router's search loop for circuits
// of two-qubit gates, used to score candidate swap-policy tables on real routing
// runs and to record imitation data from a lookahead teacher.
//
// It follows the router step by step: input DAG with a ready front, immediate
// execution of adjacent gates, eight lookahead generations (shuffled), up to 16
// candidate edges collected from them (shuffled), the 16x8 score matrix of
// distance changes, and the sign-input network evaluated with float32 row
// additions, ReLU, ordered accumulation and a strict-greater argmax.
// It does not model the output DAG's gate merging; it counts applied swaps.
//
// Usage:
//   route_sim eval  <suite> <seed> <runs> <tables>...   per table: swaps per circuit (best of runs)
//   route_sim teach <suite> <seed> <runs>               the teacher's swaps per circuit
//   route_sim dump  <suite> <seed> <out> <beta> [tables] imitation data; roll-in by the tables
//                                                        with probability beta per step, else teacher
//   route_sim policy-speed <suite> <seed> <tables>      dense against sparse policy evaluation
//
// Suite file: see suite_file.h.

#include <algorithm>
#include <chrono>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/rng.h"
#include "graphs/coupling_maps.h"
#include "suite_file.h"

using velkor::Rng;

namespace {

constexpr int kCand = 16;
constexpr int kGen = 8;
constexpr int kIn = kCand * kGen;
constexpr int kHid = 256;

struct Map {
  int n = 0;
  std::vector<std::pair<int, int>> edges;
  std::vector<std::vector<int>> qubit_edges;
  std::vector<int32_t> dist;  // n*n
  int32_t d(int a, int b) const { return dist[a * n + b]; }
};

struct Circuit {
  int map = 0;
  std::vector<std::pair<int, int>> gates;
};

struct Tables {
  std::vector<float> b1, w1, w2, b2;
};

void build_distances(Map& m) {
  m.qubit_edges.assign(m.n, {});
  std::vector<velkor::graphs::Edge> edges;
  for (size_t k = 0; k < m.edges.size(); ++k) {
    auto [a, b] = m.edges[k];
    m.qubit_edges[a].push_back(int(k));
    m.qubit_edges[b].push_back(int(k));
    edges.emplace_back(a, b);
  }
  m.dist = velkor::graphs::CouplingGraph("suite map", m.n, std::move(edges)).distances();
  for (int32_t& d : m.dist)
    if (d == velkor::graphs::kUnreachable) d = 1 << 30;
}

bool read_suite(const char* path, std::vector<Map>& maps, std::vector<Circuit>& circuits) {
  velkor::training::SuiteFile file;
  if (!velkor::training::read_suite_file(path, file)) return false;
  maps.resize(file.maps.size());
  for (size_t k = 0; k < maps.size(); ++k) {
    maps[k].n = int(file.maps[k].n);
    maps[k].edges.assign(file.maps[k].edges.begin(), file.maps[k].edges.end());
    build_distances(maps[k]);
  }
  circuits.resize(file.circuits.size());
  for (size_t k = 0; k < circuits.size(); ++k) {
    circuits[k].map = int(file.circuits[k].map);
    circuits[k].gates.assign(file.circuits[k].gates.begin(), file.circuits[k].gates.end());
  }
  return true;
}

// Reads the four tables from a safetensors file (float32, little-endian host).
bool read_tables(const char* path, Tables& t) {
  std::ifstream in(path, std::ios::binary);
  std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (blob.size() < 8) return false;
  uint64_t n;
  std::memcpy(&n, blob.data(), 8);
  std::string header = blob.substr(8, n);
  auto grab = [&](const std::string& name, std::vector<float>& out, size_t count) {
    size_t at = header.find("\"" + name + "\"");
    if (at == std::string::npos) return false;
    at = header.find("data_offsets", at);
    at = header.find('[', at);
    uint64_t begin = std::strtoull(header.c_str() + at + 1, nullptr, 10);
    if ((begin + 4 * count) + 8 + n > blob.size()) return false;
    out.resize(count);
    std::memcpy(out.data(), blob.data() + 8 + n + begin, 4 * count);
    return true;
  };
  return grab("b1", t.b1, kHid) && grab("W1", t.w1, size_t(kIn) * kHid) &&
         grab("W2", t.w2, size_t(kHid) * kCand) && grab("b2", t.b2, kCand);
}

int policy_choice(const Tables& t, const float* scores) {
  float h[kHid];
  std::memcpy(h, t.b1.data(), sizeof h);
  for (int i = 0; i < kIn; ++i) {
    const float* row = &t.w1[size_t(i) * kHid];
    if (scores[i] > 0) {
      for (int j = 0; j < kHid; ++j) h[j] = h[j] + row[j];
    } else if (scores[i] < 0) {
      for (int j = 0; j < kHid; ++j) h[j] = h[j] - row[j];
    }
  }
  float out[kCand] = {};
  for (int j = 0; j < kHid; ++j) {
    float v = h[j] > 0 ? h[j] : 0.0f;
    if (v == 0.0f) continue;  // adds +0 products only: skipping keeps the sums bit-identical
    const float* row = &t.w2[size_t(j) * kCand];
    for (int k = 0; k < kCand; ++k) {
      float p = v * row[k];
      out[k] = out[k] + p;
    }
  }
  int best = 0;
  float m = out[0] + t.b2[0];
  for (int k = 1; k < kCand; ++k) {
    float o = out[k] + t.b2[k];
    if (o > m) {
      best = k;
      m = o;
    }
  }
  return best;
}

// The same choice computed from the non-zero entries only. Skipping a zero
// weight changes at most the sign of a zero sum, never a comparison, as long as
// every table value is finite (0 * inf would be NaN). Used to measure what a
// sparse evaluation of block-structured tables would save.
struct SparseTables {
  std::vector<std::vector<std::pair<int, int>>> w1_spans;  // per input row: [begin, end) of non-zeros
  std::vector<std::vector<int>> w2_cols;                   // per hidden unit: non-zero output columns
  const Tables* t = nullptr;

  explicit SparseTables(const Tables& tables) : t(&tables) {
    w1_spans.resize(kIn);
    for (int i = 0; i < kIn; ++i) {
      for (int j = 0; j < kHid;) {
        if (tables.w1[size_t(i) * kHid + j] == 0.0f) { ++j; continue; }
        int begin = j;
        while (j < kHid && tables.w1[size_t(i) * kHid + j] != 0.0f) ++j;
        w1_spans[i].emplace_back(begin, j);
      }
    }
    w2_cols.resize(kHid);
    for (int j = 0; j < kHid; ++j)
      for (int k = 0; k < kCand; ++k)
        if (tables.w2[size_t(j) * kCand + k] != 0.0f) w2_cols[j].push_back(k);
  }

  int choice(const float* scores) const {
    float h[kHid];
    std::memcpy(h, t->b1.data(), sizeof h);
    for (int i = 0; i < kIn; ++i) {
      if (!(scores[i] > 0) && !(scores[i] < 0)) continue;
      const float* row = &t->w1[size_t(i) * kHid];
      for (auto [b, e] : w1_spans[i]) {
        if (scores[i] > 0) for (int j = b; j < e; ++j) h[j] = h[j] + row[j];
        else for (int j = b; j < e; ++j) h[j] = h[j] - row[j];
      }
    }
    float out[kCand] = {};
    for (int j = 0; j < kHid; ++j) {
      if (!(h[j] > 0)) continue;
      const float* row = &t->w2[size_t(j) * kCand];
      for (int k : w2_cols[j]) out[k] = out[k] + h[j] * row[k];
    }
    int best = 0;
    float m = out[0] + t->b2[0];
    for (int k = 1; k < kCand; ++k) {
      float o = out[k] + t->b2[k];
      if (o > m) { best = k; m = o; }
    }
    return best;
  }
};

// Dense evaluation exactly as the module writes it (every row, every column).
int dense_choice(const Tables& t, const float* scores) {
  float h[kHid];
  std::memcpy(h, t.b1.data(), sizeof h);
  for (int i = 0; i < kIn; ++i) {
    const float* row = &t.w1[size_t(i) * kHid];
    if (scores[i] > 0) for (int j = 0; j < kHid; ++j) h[j] = h[j] + row[j];
    else if (scores[i] < 0) for (int j = 0; j < kHid; ++j) h[j] = h[j] - row[j];
  }
  for (int j = 0; j < kHid; ++j) h[j] = h[j] > 0 ? h[j] : 0.0f;
  float acc[kCand] = {};
  for (int j = 0; j < kHid; ++j)
    for (int k = 0; k < kCand; ++k) acc[k] = acc[k] + h[j] * t.w2[size_t(j) * kCand + k];
  int best = 0;
  float m = acc[0] + t.b2[0];
  for (int k = 1; k < kCand; ++k) {
    float o = acc[k] + t.b2[k];
    if (o > m) { best = k; m = o; }
  }
  return best;
}

std::vector<std::array<float, kIn>>* g_recorded = nullptr;  // score matrices seen, when set

// One routing run; returns the number of swaps, or -1 when it hits the step cap.
struct Runner {
  const Map& map;
  const Circuit& circ;
  Rng& rng;
  // DAG of the input gates: at most two successors per node.
  std::vector<std::array<int, 2>> succ;
  std::vector<int> indeg;
  std::vector<char> removed;
  std::vector<int> front;
  std::vector<int> l2p, p2l;
  // Teacher state.
  std::vector<double> decay;
  int since_reset = 0;
  int remaining = 0;

  Runner(const Map& m, const Circuit& c, Rng& r) : map(m), circ(c), rng(r) {
    size_t g = c.gates.size();
    succ.assign(g, {-1, -1});
    indeg.assign(g, 0);
    removed.assign(g, 0);
    std::vector<int> last(m.n, -1);
    for (size_t i = 0; i < g; ++i) {
      auto [a, b] = c.gates[i];
      int la = last[a], lb = last[b];
      auto add = [&](int from) {
        auto& s = succ[from];
        if (s[0] == -1) s[0] = int(i); else s[1] = int(i);
        indeg[i]++;
      };
      if (la >= 0) add(la);
      if (lb >= 0 && lb != la) add(lb);
      last[a] = last[b] = int(i);
    }
    for (size_t i = 0; i < g; ++i)
      if (indeg[i] == 0) front.push_back(int(i));
    l2p.resize(m.n);
    p2l.resize(m.n);
    for (int q = 0; q < m.n; ++q) l2p[q] = p2l[q] = q;
    decay.assign(m.n, 1.0);
    remaining = int(g);
  }

  void remove_node(int x) {
    auto it = std::find(front.begin(), front.end(), x);
    if (it != front.end()) front.erase(it);
    for (int s : succ[x]) {
      if (s < 0) continue;
      if (--indeg[s] == 0) front.push_back(s);
    }
    removed[x] = 1;
    remaining--;
  }

  bool execute() {
    std::vector<int> q(front.begin(), front.end());
    bool any = false;
    for (size_t h = 0; h < q.size(); ++h) {
      int x = q[h];
      auto [a, b] = circ.gates[x];
      if (map.d(l2p[a], l2p[b]) > 1) continue;
      any = true;
      remove_node(x);
      for (int s : succ[x])
        if (s >= 0 && indeg[s] == 0) q.push_back(s);
    }
    return any;
  }

  void apply_swap(int a, int b) {
    std::swap(p2l[a], p2l[b]);
    l2p[p2l[a]] = a;
    l2p[p2l[b]] = b;
  }

  // Lookahead generations (restores in-degrees afterwards).
  std::vector<std::vector<int>> lookahead() {
    std::vector<std::vector<int>> gens;
    std::vector<int> touched;
    std::vector<int> cur = front;
    while (!cur.empty()) {
      std::vector<int> next;
      for (int x : cur)
        for (int s : succ[x]) {
          if (s < 0) continue;
          touched.push_back(s);
          if (--indeg[s] == 0) next.push_back(s);
        }
      gens.push_back(std::move(cur));
      if (gens.size() == kGen) break;
      cur = std::move(next);
    }
    for (int s : touched) indeg[s]++;
    return gens;
  }

  static float term(const Map& m, int a, int b, int p0, int p1) {
    if (a == p0 && b != p1) return float(m.d(a, p1) - m.d(b, p1));
    if (b == p0 && a != p1) return float(m.d(b, p1) - m.d(a, p1));
    if (a == p1 && b != p0) return float(m.d(a, p0) - m.d(b, p0));
    if (b == p1 && a != p0) return float(m.d(b, p0) - m.d(a, p0));
    return 0.0f;
  }

  // Builds the candidate list and score matrix for the current state.
  void step_inputs(std::vector<std::vector<int>>& gens, std::vector<int>& cands, float* scores) {
    gens = lookahead();
    for (auto& g : gens) rng.shuffle(g.data(), g.size());
    cands.clear();
    for (auto& g : gens) {
      for (int x : g) {
        for (int lab : {circ.gates[x].first, circ.gates[x].second}) {
          for (int e : map.qubit_edges[l2p[lab]]) {
            if (std::find(cands.begin(), cands.end(), e) == cands.end()) {
              cands.push_back(e);
              if (cands.size() == kCand) goto full;
            }
          }
        }
      }
    }
  full:
    rng.shuffle(cands.data(), cands.size());
    std::fill(scores, scores + kIn, 0.0f);
    for (size_t g = 0; g < gens.size(); ++g)
      for (size_t c = 0; c < cands.size(); ++c) {
        auto [a, b] = map.edges[cands[c]];
        float acc = 0;
        for (int x : gens[g]) acc += term(map, a, b, l2p[circ.gates[x].first], l2p[circ.gates[x].second]);
        scores[c * kGen + g] = acc;
      }
  }

  // SABRE-like teacher: front distances plus half the mean lookahead distance,
  // scaled by a per-qubit decay; returns the candidate position to take.
  int teacher(const std::vector<std::vector<int>>& gens, const std::vector<int>& cands, float* costs) {
    double best = std::numeric_limits<double>::infinity();
    int choice = 0;
    size_t ext_count = 0;
    for (size_t g = 1; g < gens.size(); ++g) ext_count += gens[g].size();
    for (size_t c = 0; c < cands.size(); ++c) {
      auto [a, b] = map.edges[cands[c]];
      auto phys = [&](int lab) {
        int p = l2p[lab];
        return p == a ? b : (p == b ? a : p);
      };
      double front_cost = 0, ext_cost = 0;
      size_t taken = 0;
      for (int x : gens[0]) front_cost += map.d(phys(circ.gates[x].first), phys(circ.gates[x].second));
      for (size_t g = 1; g < gens.size() && taken < 20; ++g)
        for (int x : gens[g]) {
          if (taken == 20) break;
          ext_cost += map.d(phys(circ.gates[x].first), phys(circ.gates[x].second));
          taken++;
        }
      double cost = front_cost / gens[0].size();
      if (taken) cost += 0.5 * ext_cost / taken;
      cost *= std::max(decay[a], decay[b]);
      if (costs) costs[c] = float(cost);
      if (cost < best) {
        best = cost;
        choice = int(c);
      }
    }
    (void)ext_count;
    return choice;
  }

  void teacher_after_swap(int a, int b, bool executed) {
    if (executed || ++since_reset >= 5) {
      std::fill(decay.begin(), decay.end(), 1.0);
      since_reset = 0;
    }
    if (!executed) {
      decay[a] += 0.001;
      decay[b] += 0.001;
    }
  }
};

// Mode of one run: tables (policy) or teacher, optionally recording data.
struct Recorder {
  FILE* out = nullptr;
  double beta = 0.0;  // probability of following the policy during recording
};

long route_once(const Map& map, const Circuit& circ, Rng& rng, const Tables* tables, Recorder* rec) {
  Runner r(map, circ, rng);
  r.execute();
  long swaps = 0;
  long steps = 0;
  const long cap = 50L * long(circ.gates.size()) + 1000;
  std::vector<std::vector<int>> gens;
  std::vector<int> cands;
  float scores[kIn];
  float costs[kCand];
  while (r.remaining > 0) {
    if (++steps > cap) return -1;
    r.step_inputs(gens, cands, scores);
    int choice;
    if (rec) {
      int t = r.teacher(gens, cands, costs);
      if (rec->out) {
        int8_t signs[kIn];
        for (int i = 0; i < kIn; ++i) signs[i] = scores[i] > 0 ? 1 : (scores[i] < 0 ? -1 : 0);
        uint8_t n = uint8_t(cands.size());
        std::fwrite(signs, 1, kIn, rec->out);
        std::fwrite(&n, 1, 1, rec->out);
        float padded[kCand];
        for (int c = 0; c < kCand; ++c) padded[c] = c < n ? costs[c] : 0.0f;
        std::fwrite(padded, 4, kCand, rec->out);
      }
      bool follow_policy = tables && rng.uniform_float() < rec->beta;
      choice = follow_policy ? policy_choice(*tables, scores) : t;
    } else if (tables) {
      if (g_recorded) {
        g_recorded->emplace_back();
        std::memcpy(g_recorded->back().data(), scores, sizeof scores);
      }
      choice = policy_choice(*tables, scores);
    } else {
      choice = r.teacher(gens, cands, nullptr);
    }
    int a = -1, b = -1;
    if (choice < int(cands.size())) {
      std::tie(a, b) = map.edges[cands[choice]];
      r.apply_swap(a, b);
      swaps++;
    }
    bool executed = r.execute();
    if (a >= 0) r.teacher_after_swap(a, b, executed);
  }
  return swaps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: see the header of route_sim.cc\n";
    return 2;
  }
  std::string mode = argv[1];
  std::vector<Map> maps;
  std::vector<Circuit> circuits;
  if (!read_suite(argv[2], maps, circuits)) {
    std::cerr << "cannot read suite " << argv[2] << "\n";
    return 1;
  }
  uint64_t seed = std::strtoull(argv[3], nullptr, 10);

  if (mode == "eval" || mode == "teach") {
    int runs = std::atoi(argv[4]);
    std::vector<Tables> tables;
    if (mode == "eval") {
      for (int k = 5; k < argc; ++k) {
        Tables t;
        if (!read_tables(argv[k], t)) {
          std::cerr << "cannot read tables " << argv[k] << "\n";
          return 1;
        }
        tables.push_back(std::move(t));
      }
    } else {
      tables.resize(1);
    }
    for (size_t k = 0; k < tables.size(); ++k) {
      std::ostringstream line;
      for (size_t c = 0; c < circuits.size(); ++c) {
        long best = -1;
        for (int run = 0; run < runs; ++run) {
          Rng rng(seed * 1000003ULL + c * 131ULL + run);  // same draws for every table
          long s = route_once(maps[circuits[c].map], circuits[c], rng,
                              mode == "eval" ? &tables[k] : nullptr, nullptr);
          if (s >= 0 && (best < 0 || s < best)) best = s;
        }
        line << (c ? " " : "") << best;
      }
      std::cout << line.str() << "\n";
    }
    return 0;
  }
  if (mode == "dump") {
    if (argc < 6) return 2;
    Recorder rec;
    rec.out = std::fopen(argv[4], "wb");
    rec.beta = std::atof(argv[5]);
    Tables t;
    bool have = argc > 6 && read_tables(argv[6], t);
    long total = 0;
    for (size_t c = 0; c < circuits.size(); ++c) {
      Rng rng(seed * 1000003ULL + c * 131ULL);
      total += route_once(maps[circuits[c].map], circuits[c], rng, have ? &t : nullptr, &rec);
    }
    std::fclose(rec.out);
    std::cout << total << "\n";
    return 0;
  }
  if (mode == "policy-speed") {
    // route_sim policy-speed <suite> <seed> <tables>: dense against sparse evaluation
    // on the score matrices of real runs; checks that every choice agrees.
    Tables t;
    if (argc < 5 || !read_tables(argv[4], t)) return 2;
    std::vector<std::array<float, kIn>> recorded;
    g_recorded = &recorded;
    for (size_t c = 0; c < circuits.size(); ++c) {
      Rng rng(seed * 1000003ULL + c * 131ULL);
      route_once(maps[circuits[c].map], circuits[c], rng, &t, nullptr);
    }
    g_recorded = nullptr;
    SparseTables sparse(t);
    long mismatches = 0, checksum = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto& s : recorded) checksum += dense_choice(t, s.data());
    auto t1 = std::chrono::steady_clock::now();
    for (auto& s : recorded) checksum -= sparse.choice(s.data());
    auto t2 = std::chrono::steady_clock::now();
    for (auto& s : recorded) mismatches += dense_choice(t, s.data()) != sparse.choice(s.data());
    double dense_us = std::chrono::duration<double, std::micro>(t1 - t0).count() / recorded.size();
    double sparse_us = std::chrono::duration<double, std::micro>(t2 - t1).count() / recorded.size();
    std::cout << recorded.size() << " steps; dense " << dense_us << " us/step, sparse " << sparse_us
              << " us/step; mismatches " << mismatches << " (checksum " << checksum << ")\n";
    return mismatches == 0 ? 0 : 1;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
