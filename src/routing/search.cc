#include "routing/search.h"

#include <algorithm>
#include <array>

#include "common/precondition.h"
#include "routing/metrics.h"
#include "routing/score_kernels.h"

namespace velkor::search {
namespace {

constexpr size_t kEdgeSlots = 4;  // most edge slots per qubit in the candidate walk

/// before − after as a 32-bit signed difference with wrap-around.
inline int32_t wrapping_difference(int32_t before, int32_t after) {
  return static_cast<int32_t>(static_cast<uint32_t>(before) - static_cast<uint32_t>(after));
}

/// The per-step scratch of one run, sized once so that steps allocate nothing.
class Search {
 public:
  Search(Env& env, const RoutingInputs& inputs, const SwapPolicy& policy, Rng& rng)
      : env_(env), inputs_(inputs), policy_(policy), rng_(rng) {
    const uint64_t n = inputs.num_qubits;
    require(n < kNone, "more qubits than 32-bit labels can name");
    edge_stamp_.assign(inputs.coupling_map.size() + 1, 0);  // and the sink of edge_slots_
    // Sparse devices touch each qubit with at most four edges; then every
    // qubit gets as many edge slots as the largest degree, the missing ones
    // naming a sink edge that always counts as seen, so the candidate walk's
    // inner loop has a fixed trip count instead of a branch per qubit.
    size_t degree = 0;
    for (uint64_t p = 0; p < n; ++p) degree = std::max(degree, env.dag.qubit_edges(p).size());
    if (degree <= kEdgeSlots) {
      edge_slot_count_ = std::max<size_t>(degree, 1);  // the same every time, so the loop predicts well
      edge_slots_.assign(n * edge_slot_count_, static_cast<uint32_t>(inputs.coupling_map.size()));
      for (uint64_t p = 0; p < n; ++p) {
        const auto edges = env.dag.qubit_edges(p);
        std::copy(edges.begin(), edges.end(), edge_slots_.begin() + p * edge_slot_count_);
      }
    }
    qubit_mask_.assign(inputs.num_qubits, 0);
    label_begin_.assign(inputs.num_qubits, 0);
    label_count_.assign(inputs.num_qubits, 0);
    label_epoch_.assign(inputs.num_qubits, 0);
    // The input DAG's successor lists never change while their node is
    // present (a successor cannot run before it), so they are read once into
    // flat arrays, in the graph's order, next to each node's two labels.
    const StableGraph<Operation>& graph = env.dag.graph;
    successor_begin_.assign(graph.node_bound() + 1, 0);
    node_labels_.resize(graph.node_bound());
    for (NodeIndex node = 0; node < graph.node_bound(); ++node) {
      successor_begin_[node] = static_cast<uint32_t>(successors_.size());
      if (!graph.contains(node)) continue;
      const Operation& op = graph.weight(node);
      require(op.q0 < n && op.q1 < n, "operation names a qubit outside the device");
      node_labels_[node] = {static_cast<uint32_t>(op.q0), static_cast<uint32_t>(op.q1)};
      graph.for_each_successor(node, [&](NodeIndex s) { successors_.push_back(s); });
    }
    successor_begin_[graph.node_bound()] = static_cast<uint32_t>(successors_.size());
    // Operations on two qubits have at most two successors (the next operation
    // on each qubit); then every node gets exactly two slots, the missing ones
    // naming a sink node that never becomes ready, and the lookahead's inner
    // loop has a fixed trip count instead of a branch per node.
    bool at_most_two = true;
    for (NodeIndex node = 0; node < graph.node_bound(); ++node) {
      at_most_two &= successor_begin_[node + 1] - successor_begin_[node] <= 2;
    }
    if (at_most_two) {
      const NodeIndex sink = static_cast<NodeIndex>(graph.node_bound());
      successor_pairs_.assign(graph.node_bound(), {sink, sink});
      for (NodeIndex node = 0; node < graph.node_bound(); ++node) {
        for (uint32_t k = successor_begin_[node]; k < successor_begin_[node + 1]; ++k) {
          successor_pairs_[node][k - successor_begin_[node]] = successors_[k];
        }
      }
    }
    gather_scores_ = has_vector_scores() && fill_edge_gains();
    if (gather_scores_) {
      partner_slots_.assign((n + 1) * kGenerations, kNone);  // row n: see swap_partner_slots
      slotted_labels_.resize(n + 1);  // every label, and one slot for a speculative write
    } else if (inputs.dists.largest_magnitude() <= INT16_MAX) {
      // The device's block of distances in 16 bits when every entry fits: a
      // quarter of the cache footprint for the score loop's scattered reads.
      narrow_dists_.resize(n * n);
      for (uint64_t p = 0; p < n; ++p) {
        const int32_t* row = inputs.dists.row(p);
        for (uint64_t q = 0; q < n; ++q) narrow_dists_[p * n + q] = static_cast<int16_t>(row[q]);
      }
    }
    look_nodes_.resize(graph.node_bound() + 1);  // every node, and one slot for a speculative write
    look_labels_.reserve(64);
    pending_.assign(graph.node_bound() + 1, Pending{0, 0});  // and the sink of successor_pairs_
    front_position_.assign(n, FrontPosition{0, 0});
  }

  /// One decision step: lookahead, candidates, scores, policy, swap, execute.
  void step() {
    // The input DAG only shrinks, so an unchanged node count means the same
    // generations as last step. Reusing them is equivalent: every step shuffles
    // each generation afresh, and a uniform shuffle of any order is uniform.
    if (env_.dag.graph.node_count() != lookahead_nodes_) {
      collect_lookahead();
      lookahead_nodes_ = env_.dag.graph.node_count();
    }
    collect_candidates();
    rng_.shuffle(env_.candidates.data(), env_.candidates.size());
    const uint32_t choice = score_and_choose();
    if (choice < env_.candidates.size()) {
      const CouplingEdge& edge = inputs_.coupling_map[env_.candidates[choice]];
      env_.apply_swap(edge.first, edge.second);
      if (gather_scores_ && slots_regular_) swap_partner_slots(edge.first, edge.second);
      execute_after_swap(edge.first, edge.second);
    }
    // Without a swap nothing moved, and nothing could run after the last step.
  }

 private:
  /// Emits what the swap on (a, b) made runnable: only ready operations on
  /// the two moved labels can have become so, and each label has at most one
  /// in the front, which the last lookahead rebuild recorded (the front has
  /// not changed since). Tried in front order, as a scan of the front would.
  void execute_after_swap(uint64_t a, uint64_t b) {
    if (!front_positions_regular_) {  // some label named by two ready operations
      env_.execute_after_swap(inputs_.dists, a, b);
      return;
    }
    const size_t front = offsets_[1];
    size_t first = SIZE_MAX, second = SIZE_MAX;
    for (uint64_t label : {env_.phys_to_log[a], env_.phys_to_log[b]}) {
      const FrontPosition at = front_position_[label];
      if (at.visit != visit_ || at.index >= front) continue;
      if (at.index < first) {
        second = first;
        first = at.index;
      } else if (at.index != first && at.index < second) {
        second = at.index;
      }
    }
    NodeIndex ready[2];
    size_t count = 0;
    if (first != SIZE_MAX) ready[count++] = look_nodes_[first];
    if (second != SIZE_MAX) ready[count++] = look_nodes_[second];
    env_.execute_from(inputs_.dists, std::span<const NodeIndex>(ready, count));
  }

  /// Up to eight dependency generations starting at the front, found by
  /// counting down in-degrees. The counts live in `pending_`, stamped with this
  /// rebuild, so the DAG's own counts are never touched.
  void collect_lookahead() {
    const TopologicalGenerations& gens = env_.dag.generations;
    if (++visit_ == 0) {  // the stamp wrapped: clear the marks once
      for (Pending& p : pending_) p.visit = 0;
      for (FrontPosition& at : front_position_) at.visit = 0;
      visit_ = 1;
    }
    // Raw pointers into storage sized once for the whole DAG, so that the
    // loop keeps them in registers.
    NodeIndex* nodes = look_nodes_.data();
    const uint32_t* successor_begin = successor_begin_.data();
    const NodeIndex* successors = successors_.data();
    Pending* pending = pending_.data();
    const uint32_t visit = visit_;
    const uint32_t* in_degree = gens.in_degree.data();
    size_t count = gens.front.size();
    std::copy(gens.front.begin(), gens.front.end(), nodes);
    // Where each label's ready operation sits in the front, for the
    // operations a swap may have made runnable.
    front_positions_regular_ = true;
    for (size_t i = 0; i < count; ++i) {
      const Labels labels = node_labels_[nodes[i]];
      for (uint32_t label : {labels.q0, labels.q1}) {
        FrontPosition& at = front_position_[label];
        front_positions_regular_ &= at.visit != visit || at.index == i;
        at = {visit, static_cast<uint32_t>(i)};
      }
    }
    // One more unfinished predecessor of `s` done; `s` joins the next
    // generation when it was the last. Masks instead of conditions: whether
    // `s` was seen before in this rebuild is as good as random, and a branch
    // on it would be mispredicted half the time. A node without a recorded
    // in-degree is never reached (its count starts at 0 and wraps), as if skipped.
    auto arrive = [&](NodeIndex s, uint32_t recorded) {
      Pending& p = pending[s];
      const uint32_t seen = -static_cast<uint32_t>(p.visit == visit);
      const uint32_t remaining = ((p.remaining & seen) | (recorded & ~seen)) - 1;
      p = {visit, remaining};
      nodes[count] = s;
      count += remaining == 0;
    };
    offsets_[0] = 0;
    num_generations_ = 0;
    size_t begin = 0;
    while (begin < count) {
      const size_t end = count;
      offsets_[++num_generations_] = end;
      if (num_generations_ == kGenerations) break;
      if (!successor_pairs_.empty()) {
        const std::array<NodeIndex, 2>* pairs = successor_pairs_.data();
        const NodeIndex sink = static_cast<NodeIndex>(successor_pairs_.size());
        for (size_t i = begin; i < end; ++i) {
          for (const NodeIndex s : pairs[nodes[i]]) {
            // The sink reads entry 0 with the top bit set, so its count never reaches zero.
            const uint32_t is_sink = -static_cast<uint32_t>(s == sink);
            arrive(s, in_degree[s & ~is_sink] | (is_sink & 0x80000000u));
          }
        }
      } else {
        for (size_t i = begin; i < end; ++i) {
          const NodeIndex node = nodes[i];
          for (uint32_t k = successor_begin[node], stop = successor_begin[node + 1]; k < stop; ++k) {
            arrive(successors[k], in_degree[successors[k]]);
          }
        }
      }
      begin = end;
    }
    // The labels of every lookahead operation side by side, for the score loop.
    look_labels_.resize(count);
    const Labels* node_labels = node_labels_.data();
    Labels* labels = look_labels_.data();
    for (size_t i = 0; i < count; ++i) labels[i] = node_labels[nodes[i]];
    index_labels();
  }

  /// For every label, the lookahead operations that name it (a copy of each
  /// operation's other label and generation, kept apart from the shuffled
  /// arrays): generation slots where the vector score loop runs and they fit,
  /// lists otherwise. Either costs the lookahead's size.
  void index_labels() {
    if (gather_scores_ && fill_label_slots()) return;
    index_labels_by_group();
  }

  /// The label index as eight slots per physical qubit, one per generation,
  /// for the vector score loop: where the other end of the lookahead operation
  /// on the label sitting there is. Two operations on one label depend on each
  /// other, so a label is named at most once per generation, except through the
  /// unordered second qubit of a one-qubit operation; returns false in that case.
  bool fill_label_slots() {
    const uint64_t* log_to_phys = env_.log_to_phys.data();
    uint32_t* partner_slots = partner_slots_.data();
    uint32_t* slotted = slotted_labels_.data();
    for (size_t k = 0; k < slotted_count_; ++k) {
      std::fill_n(partner_slots + log_to_phys[slotted[k]] * kGenerations, kGenerations, kNone);
    }
    next_epoch();
    uint32_t* label_epoch = label_epoch_.data();
    const uint32_t epoch = epoch_;
    size_t count = 0;
    bool regular = true;
    auto place = [&](uint32_t label, uint32_t other, size_t g) {
      slotted[count] = label;  // kept only the first time; no branch to mispredict
      count += label_epoch[label] != epoch;
      label_epoch[label] = epoch;
      uint32_t* slots = partner_slots + log_to_phys[label] * kGenerations;
      regular &= slots[g] == kNone;
      slots[g] = static_cast<uint32_t>(log_to_phys[other]);
    };
    const Labels* look_labels = look_labels_.data();
    for (size_t g = 0; g < num_generations_; ++g) {
      for (size_t i = offsets_[g], end = offsets_[g + 1]; i < end; ++i) {
        const Labels labels = look_labels[i];
        place(labels.q0, labels.q1, g);
        if (labels.q1 != labels.q0) place(labels.q1, labels.q0, g);
      }
    }
    slotted_count_ = count;
    slots_regular_ = regular;
    if (!regular) {
      // Irregular slots are not kept true through swaps, so the next rebuild
      // could not find these rows again by the labels' positions: empty them
      // now, while the labels still sit where they were written. (Left behind,
      // stale partners cancelled real gains, and a run whose only waiting
      // operation had clean slots saw all-zero scores and never swapped.)
      for (size_t k = 0; k < count; ++k) {
        std::fill_n(partner_slots + log_to_phys[slotted[k]] * kGenerations, kGenerations, kNone);
      }
      slotted_count_ = 0;
    }
    return regular;
  }

  /// Keeps the partner slots true after the labels on `a` and `b` trade
  /// places: the two rows trade places, and every slot naming a or b now names
  /// the other one. Only the vector score loop reads the slots, so the vector
  /// update is the only one. Row n is a sink for the writes that must not
  /// happen, so that nothing branches.
  void swap_partner_slots(uint64_t a, uint64_t b) {
    swap_partner_rows(partner_slots_.data(), static_cast<uint32_t>(a), static_cast<uint32_t>(b), inputs_.num_qubits);
  }

  /// The per-edge gains of the vector score loop, one byte each; false (and
  /// no table) when some gain does not fit a byte.
  bool fill_edge_gains() {
    const uint64_t n = inputs_.num_qubits;
    const DistanceMatrix& d = inputs_.dists;
    gain_stride_ = n + 3;  // 32-bit reads at the last entry stay inside
    edge_gains_.assign(inputs_.coupling_map.size() * gain_stride_, 0);
    for (size_t e = 0; e < inputs_.coupling_map.size(); ++e) {
      const CouplingEdge& edge = inputs_.coupling_map[e];
      require(edge.first < n && edge.second < n, "coupling-map edge names a qubit outside the device");
      const int32_t* from = d.row(edge.first);
      const int32_t* to = d.row(edge.second);
      for (uint64_t f = 0; f < n; ++f) {
        const int32_t gain = wrapping_difference(from[f], to[f]);
        if (gain < INT8_MIN || gain > INT8_MAX) {
          edge_gains_.clear();
          return false;
        }
        edge_gains_[e * gain_stride_ + f] = static_cast<int8_t>(gain);
      }
    }
    return true;
  }

  /// A new mark for `label_epoch_`.
  void next_epoch() {
    if (++epoch_ == 0) {  // wrapped: forget every old mark
      std::fill(label_epoch_.begin(), label_epoch_.end(), 0);
      epoch_ = 1;
    }
  }

  /// The label index as lists: for every label, its lookahead operations as
  /// (other label, generation), built by counting over the labels seen.
  void index_labels_by_group() {
    next_epoch();
    entry_ops_.clear();
    touched_.clear();
    auto count = [&](uint32_t label) {
      if (label_epoch_[label] != epoch_) {
        label_epoch_[label] = epoch_;
        label_count_[label] = 0;
        touched_.push_back(label);
      }
      ++label_count_[label];
    };
    for (const Labels& labels : look_labels_) {
      count(labels.q0);
      if (labels.q1 != labels.q0) count(labels.q1);
    }
    uint32_t next = 0;
    for (uint32_t label : touched_) {
      label_begin_[label] = next;
      next += label_count_[label];
      label_count_[label] = 0;
    }
    entry_ops_.resize(next);
    for (size_t g = 0; g < num_generations_; ++g) {
      for (size_t i = offsets_[g]; i < offsets_[g + 1]; ++i) {
        const Labels labels = look_labels_[i];
        const uint32_t generation = static_cast<uint32_t>(g);
        entry_ops_[label_begin_[labels.q0] + label_count_[labels.q0]++] = {labels.q1, generation};
        if (labels.q1 != labels.q0) {
          entry_ops_[label_begin_[labels.q1] + label_count_[labels.q1]++] = {labels.q0, generation};
        }
      }
    }
  }

  /// Coupling-map edges next to the waiting operations, generation by
  /// generation in a uniformly shuffled order, first seen first, at most 16.
  ///
  /// Each generation is shuffled by a forward Fisher–Yates pass that draws
  /// position i only when the walk reaches it. Positions the walk never
  /// reaches are read only by the score sums, and those sums are of integers
  /// that stay exact in float32 while |terms| · count < 2^24, so their order
  /// cannot change a score; only when that bound fails is the rest shuffled too.
  void collect_candidates() {
    const size_t total = offsets_[num_generations_];
    size_t g = 0, i = 0;
    walk_candidates(g, i);
    const uint64_t largest = inputs_.dists.largest_magnitude();
    exact_sums_ = largest < (1u << 22) && 2 * largest * total < (1u << 24);
    if (!exact_sums_) {
      for (; g < num_generations_; ++g) {
        for (; i < offsets_[g + 1]; ++i) draw_position(g, i);
      }
    }
  }

  /// Forward Fisher–Yates at position i of generation g.
  void draw_position(size_t g, size_t i) {
    const size_t end = offsets_[g + 1];
    const size_t j = i + static_cast<size_t>(rng_.uniform_index(end - i));
    std::swap(look_labels_[i], look_labels_[j]);
  }

  /// Walks the lookahead from generation 0, drawing each position before it is
  /// read; leaves (g, i) at the first position not drawn.
  void walk_candidates(size_t& g_out, size_t& i_out) {
    if (++stamp_ == 0) {  // the stamp wrapped: clear the marks once
      std::fill(edge_stamp_.begin(), edge_stamp_.end(), 0);
      stamp_ = 1;
    }
    // Locals instead of members, so that the loop keeps them in registers.
    // Room past the sixteenth entry for the rest of one qubit's edge slots:
    // they are walked without stopping, and the overshoot is dropped.
    uint32_t found[kCandidates + kEdgeSlots];
    size_t count = 0;
    const uint32_t stamp = stamp_;
    uint32_t* edge_stamp = edge_stamp_.data();
    edge_stamp[inputs_.coupling_map.size()] = stamp;  // the sink edge is never new
    const uint64_t* log_to_phys = env_.log_to_phys.data();
    const Labels* look_labels = look_labels_.data();
    const uint32_t* edge_slots = edge_slots_.empty() ? nullptr : edge_slots_.data();
    const size_t slot_count = edge_slot_count_;
    const TwoQubitDAG& dag = env_.dag;
    const size_t generations = num_generations_;
    // True once the list is full.
    auto take = [&](uint32_t e) {
      found[count] = e;  // kept only when the edge is new; no branch to mispredict
      count += edge_stamp[e] != stamp;
      edge_stamp[e] = stamp;
      return count == kCandidates;
    };
    size_t g = 0, i = 0;
    for (; g < generations; ++g) {
      const size_t end = offsets_[g + 1];
      for (i = offsets_[g]; i < end;) {
        draw_position(g, i);
        const Labels labels = look_labels[i];
        ++i;
        for (uint64_t q : {labels.q0, labels.q1}) {
          const uint64_t p = log_to_phys[q];
          bool full = false;
          if (edge_slots != nullptr) {
            const uint32_t* slots = edge_slots + p * slot_count;
            for (size_t k = 0; k < slot_count; ++k) take(slots[k]);
            full = count >= kCandidates;
          } else {
            for (uint32_t e : dag.qubit_edges(p)) {
              if ((full = take(e))) break;
            }
          }
          if (full) {
            if (i == end) ++g;  // this generation is fully drawn
            g_out = g;
            i_out = i;
            env_.candidates.assign(found, found + kCandidates);
            return;
          }
        }
      }
    }
    g_out = g;
    i_out = i;
    env_.candidates.assign(found, found + count);
  }

  /// The policy's choice for this step's candidates. A looked-up policy
  /// reads only the scores' signs, which the vector score loop gives directly.
  uint32_t score_and_choose() {
    if (exact_sums_ && gather_scores_ && slots_regular_ && policy_.tabulated()) {
      uint32_t edges[kCandidates], a[kCandidates], b[kCandidates];
      const size_t count = candidate_ends(edges, a, b);
      uint8_t positive[kCandidates], negative[kCandidates];
      gather_score_signs(count, edges, a, b, partner_slots_.data(), edge_gains_.data(), gain_stride_, positive,
                         negative);
      return policy_.choose_from_signs(positive, negative);
    }
    fill_scores();
    return policy_.choose(scores_);
  }

  /// Each candidate's edge index and its two ends; returns the count.
  size_t candidate_ends(uint32_t* edges, uint32_t* a, uint32_t* b) const {
    const auto& candidates = env_.candidates;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const CouplingEdge& edge = inputs_.coupling_map[candidates[c]];
      edges[c] = candidates[c];
      a[c] = static_cast<uint32_t>(edge.first);
      b[c] = static_cast<uint32_t>(edge.second);
    }
    return candidates.size();
  }

  /// Entry c·8 + g sums, over the operations of generation g, how much
  /// candidate c shortens each one's distance (untouched end held fixed).
  void fill_scores() {
    if (exact_sums_) {
      // Every partial sum is an integer below 2^24, so summing in int32 and
      // converting once gives the same float as adding converted terms.
      // In this case the order of the terms does not matter either, so only
      // the operations on the labels under each candidate's ends are visited.
      int32_t sums[SwapPolicy::kInputs] = {};
      if (gather_scores_ && slots_regular_) {
        gather_scores(sums);
      } else if (!narrow_dists_.empty()) {
        accumulate_scores_by_label(sums, narrow_dists_.data(), inputs_.num_qubits);
      } else {
        accumulate_scores_by_label(sums, inputs_.dists.row(0), inputs_.dists.size());
      }
      for (size_t k = 0; k < SwapPolicy::kInputs; ++k) scores_[k] = static_cast<float>(sums[k]);
    } else {
      std::fill(std::begin(scores_), std::end(scores_), 0.0f);
      accumulate_scores(scores_, [](int32_t gain) { return static_cast<float>(gain); });
    }
  }

  /// The gain of swap (a, b) for the operation on physical (p0, p1), and
  /// whether the swap moves one of its ends at all (see `accumulate_scores`).
  static bool swap_gain(const int32_t* dist, uint64_t size, uint64_t a, uint64_t b, uint64_t p0, uint64_t p1,
                        int32_t& gain) {
    const bool touches0 = (a == p0) | (b == p0);
    const bool touches1 = (a == p1) | (b == p1);
    const uint64_t other0 = touches0 ? (a ^ b ^ p0) : p0;  // the swap's end that is not p0
    const uint64_t other1 = touches1 ? (a ^ b ^ p1) : p1;
    const bool moves0 = touches0 & (other0 != p1);
    const bool moves1 = touches1 & (other1 != p0);
    const int32_t gain0 = wrapping_difference(dist[p0 * size + p1], dist[other0 * size + p1]);
    const int32_t gain1 = wrapping_difference(dist[p1 * size + p0], dist[other1 * size + p0]);
    gain = moves0 ? gain0 : gain1;
    return moves0 | moves1;
  }

  /// `accumulate_scores_by_label` over the partner slots, eight generations
  /// at once in vector lanes.
  void gather_scores(int32_t* sums) {
    uint32_t edges[kCandidates], a[kCandidates], b[kCandidates];
    const size_t count = candidate_ends(edges, a, b);
    gather_score_rows(count, edges, a, b, partner_slots_.data(), edge_gains_.data(), gain_stride_, sums);
  }

  /// Integer scores from the label index: for each candidate end, the
  /// operations on the label sitting there. Such an operation has its moved
  /// end there and its fixed end where its other label sits, and gains
  /// D[moved][fixed] − D[swap's other end][fixed] — unless the swap exchanges
  /// exactly its two qubits, which gains nothing (and is the only way an
  /// operation meets one candidate through both ends).
  template <class Distance>
  void accumulate_scores_by_label(int32_t* sums, const Distance* dist, uint64_t size) {
    const auto& candidates = env_.candidates;
    const auto& map = inputs_.coupling_map;
    const uint64_t* log_to_phys = env_.log_to_phys.data();
    const uint64_t* phys_to_log = env_.phys_to_log.data();
    for (size_t c = 0; c < candidates.size(); ++c) {
      const uint64_t a = map[candidates[c]].first, b = map[candidates[c]].second;
      int32_t* row = sums + c * kGenerations;
      for (uint64_t moved : {a, b}) {
        const uint64_t label = phys_to_log[moved];
        if (label_epoch_[label] != epoch_) continue;
        const uint64_t swap_other = a ^ b ^ moved;
        const Distance* from = dist + moved * size;
        const Distance* to = dist + swap_other * size;
        const IndexedOp* op = entry_ops_.data() + label_begin_[label];
        const IndexedOp* stop = op + label_count_[label];
        for (; op != stop; ++op) {
          const uint64_t fixed = log_to_phys[op->other];
          if (fixed != swap_other) row[op->generation] += wrapping_difference(from[fixed], to[fixed]);
        }
      }
    }
  }

  /// Adds the gain of every (operation, candidate) pair to its entry,
  /// operations in lookahead order. A swap (a, b) that moves one end of the
  /// operation (p0, p1) without exchanging exactly its two qubits gains
  /// D[moved end][fixed end] − D[other swap end][fixed end]; the p0 end is
  /// tried first. Written with selects, because which case applies is as good
  /// as random and mispredicted branches would dominate the loop.
  template <class T, class Convert>
  void accumulate_scores(T* entries, Convert convert) {
    const auto& candidates = env_.candidates;
    const auto& map = inputs_.coupling_map;
    uint64_t cand_a[kCandidates], cand_b[kCandidates];
    for (size_t c = 0; c < candidates.size(); ++c) {
      cand_a[c] = map[candidates[c]].first;
      cand_b[c] = map[candidates[c]].second;
      qubit_mask_[cand_a[c]] |= uint16_t(1u << c);
      qubit_mask_[cand_b[c]] |= uint16_t(1u << c);
    }
    const DistanceMatrix& d = inputs_.dists;
    const int32_t* dist = d.row(0);
    const uint64_t size = d.size();
    const uint64_t* log_to_phys = env_.log_to_phys.data();
    for (size_t g = 0; g < num_generations_; ++g) {
      for (size_t i = offsets_[g]; i < offsets_[g + 1]; ++i) {
        const uint64_t p0 = log_to_phys[look_labels_[i].q0];
        const uint64_t p1 = log_to_phys[look_labels_[i].q1];
        // Only candidates touching p0 or p1 can score; visiting them per
        // operation keeps each entry's sum in operation order.
        uint32_t mask = qubit_mask_[p0] | qubit_mask_[p1];
        while (mask != 0) {
          const uint32_t c = static_cast<uint32_t>(__builtin_ctz(mask));
          mask &= mask - 1;
          int32_t gain;
          if (swap_gain(dist, size, cand_a[c], cand_b[c], p0, p1, gain)) entries[c * kGenerations + g] += convert(gain);
        }
      }
    }
    for (size_t c = 0; c < candidates.size(); ++c) {
      qubit_mask_[cand_a[c]] = 0;
      qubit_mask_[cand_b[c]] = 0;
    }
  }

  Env& env_;
  const RoutingInputs& inputs_;
  const SwapPolicyEvaluator policy_;
  Rng& rng_;
  /// The two labels of one lookahead operation.
  struct Labels {
    uint32_t q0, q1;
  };

  std::vector<uint32_t> successor_begin_;  // per input node: its first entry in successors_
  std::vector<std::array<NodeIndex, 2>> successor_pairs_;  // the same two per node, when none has more
  std::vector<NodeIndex> successors_;
  std::vector<Labels> node_labels_;  // per input node: its two labels
  std::vector<NodeIndex> look_nodes_;  // the generations, one after another, as found
  std::vector<Labels> look_labels_;    // their labels, position by position, shuffled in place
  /// A successor's count of unfinished predecessors during one lookahead rebuild.
  struct Pending {
    uint32_t visit, remaining;
  };
  std::vector<Pending> pending_;  // per input node, valid when `visit` matches `visit_`
  /// A label's ready operation: its index in the front at the rebuild `visit`.
  struct FrontPosition {
    uint32_t visit, index;
  };
  std::vector<FrontPosition> front_position_;  // per label
  bool front_positions_regular_ = false;       // no label named by two ready operations
  uint32_t visit_ = 0;
  bool exact_sums_ = true;
  /// One lookahead operation as the label index holds it under one of its
  /// labels: its other label (the same one for a one-qubit operation) and its generation.
  struct IndexedOp {
    uint32_t other, generation;
  };
  std::vector<IndexedOp> entry_ops_;   // grouped by label
  std::vector<uint32_t> label_begin_;  // per label: first entry, valid when label_epoch_ matches
  std::vector<uint32_t> label_count_;
  std::vector<uint32_t> label_epoch_;
  std::vector<uint32_t> touched_;
  uint32_t epoch_ = 0;
  size_t offsets_[kGenerations + 1] = {};
  size_t num_generations_ = 0;
  size_t lookahead_nodes_ = SIZE_MAX;  // input DAG size when the lookahead was built
  std::vector<uint32_t> edge_stamp_;  // per coupling-map edge, and the sink edge last
  std::vector<uint32_t> edge_slots_;  // per physical qubit: its edges in map order, sink-padded to edge_slot_count_
  size_t edge_slot_count_ = 0;        // the device's largest degree (at most kEdgeSlots)
  uint32_t stamp_ = 0;
  bool gather_scores_ = false;           // the vector score loop runs on this processor and these inputs
  bool slots_regular_ = false;           // no label named twice in one generation
  std::vector<uint32_t> partner_slots_;   // per physical qubit, per generation: the partner's qubit or kNone
  std::vector<uint32_t> slotted_labels_;  // labels with filled slots: the first slotted_count_
  size_t slotted_count_ = 0;
  std::vector<int8_t> edge_gains_;        // per edge (a, b), per qubit f: D[a][f] − D[b][f]
  size_t gain_stride_ = 0;
  std::vector<int16_t> narrow_dists_;  // num_qubits × num_qubits, when every distance fits
  std::vector<uint16_t> qubit_mask_;  // bit c set on both qubits of candidate c
  float scores_[SwapPolicy::kInputs] = {};
};

}  // namespace

std::optional<Env> start_environment(bool absorb, std::span<const Operation> ops, const RoutingInputs& inputs,
                                     Cancellation& cancel) {
  require(inputs.dists.size() >= inputs.num_qubits, "distance matrix smaller than num_qubits x num_qubits");
  Env env(inputs.coupling_map, inputs.num_qubits, absorb);
  // Env::load, with a poll between stretches of pushes.
  Checkpoint checkpoint(cancel, 4096);
  for (const Operation& op : ops) {
    env.dag.push(op);
    if (checkpoint.cancelled()) return std::nullopt;
  }
  env.dag.init_generations();
  env.execute_operations(inputs.dists);
  return env;
}

RoutedResult route_from(Env& env, const RoutingInputs& inputs, const SwapPolicy& policy, Rng& rng,
                        uint64_t max_steps, const Cancellation& stop) {
  const uint64_t n = inputs.num_qubits;
  // Routed circuits on sparse devices hold several swaps per gate; room for
  // that up front spares the output DAG its copies while it grows. (A copied
  // start environment does not carry a reservation, so it is made here.)
  const size_t input_ops = env.dag.graph.node_bound();
  env.routed.reserve(4 * input_ops, 8 * input_ops);
  bool finished = true;
  if (!env.dag.empty()) {
    Search search(env, inputs, policy, rng);
    for (uint64_t steps = 1;; ++steps) {
      search.step();
      if (env.dag.empty()) break;
      // One relaxed load per step: a stop reaches every worker within one step.
      if (steps >= max_steps || stop.stop_requested()) {
        finished = false;
        break;
      }
    }
  }

  RoutedResult result;
  result.finished = finished;
  result.layout.initial = env.routed.initial_perm;
  if (finished) result.ops = env.take_routed_circuit();
  CircuitMetrics metrics(n, inputs.metrics_names, inputs.err_map);
  for (const Operation& op : result.ops) metrics.apply(op);
  result.values = metrics.metric_values();
  result.layout.phys_to_log = std::move(env.phys_to_log);
  result.layout.log_to_phys = std::move(env.log_to_phys);
  return result;
}

}  // namespace velkor::search
