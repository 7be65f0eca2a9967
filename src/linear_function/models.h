#pragma once
/// The constant catalogue of the linear-function models and the loading of
/// their 29 policy networks. Model id i serves one fixed tree-shaped coupling
/// graph on n qubits; its actions are the graph's CX gates in both directions.
/// This table drives the store lookups, the search, the tests and the tools.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "models/catalogue.h"
#include "models/policy_net.h"

namespace velkor {

/// Gate slots per model: every ordered pair of an edge, then (0, 0) padding.
inline constexpr size_t kLinearSlots = 17;
/// The largest qubit count of a model.
inline constexpr size_t kLinearMaxQubits = 9;

/// One model's coupling graph: n qubits and its undirected edges.
struct LinearGraph {
  uint8_t qubits;
  uint8_t edge_count;
  std::array<std::pair<uint8_t, uint8_t>, 8> edges;
};

/// The coupling graph of every model id.
inline constexpr std::array<LinearGraph, kLinearFunctionModels> LINEAR_MODEL_GRAPHS = {{
    {3, 2, {{{0, 2}, {1, 2}}}},
    {4, 3, {{{0, 1}, {0, 3}, {2, 3}}}},
    {4, 3, {{{0, 3}, {1, 3}, {2, 3}}}},
    {5, 4, {{{0, 1}, {1, 2}, {2, 3}, {3, 4}}}},
    {5, 4, {{{0, 2}, {1, 2}, {2, 3}, {3, 4}}}},
    {6, 5, {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}}},
    {6, 5, {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}}},
    {6, 5, {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}}}},
    {7, 6, {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}}},
    {7, 6, {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}}}},
    {7, 6, {{{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {5, 6}}}},
    {7, 6, {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}}},
    {7, 6, {{{0, 1}, {1, 2}, {2, 3}, {2, 5}, {3, 4}, {5, 6}}}},
    {8, 7, {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}}},
    {8, 7, {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}, {6, 7}}}},
    {8, 7, {{{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {6, 7}}}},
    {8, 7, {{{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {6, 7}}}},
    {8, 7, {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 6}, {4, 5}, {6, 7}}}},
    {8, 7, {{{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}}}},
    {9, 8, {{{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {6, 7}, {7, 8}}}},
    {9, 8, {{{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 7}, {5, 6}, {5, 8}, {6, 7}}}},
    {9, 8, {{{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {6, 7}, {7, 8}}}},
    {9, 8, {{{0, 1}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {5, 7}, {7, 8}}}},
    {9, 8, {{{0, 2}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}}},
    {9, 8, {{{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 6}, {5, 8}, {6, 7}}}},
    {9, 8, {{{0, 1}, {1, 4}, {2, 3}, {2, 5}, {4, 6}, {5, 8}, {6, 7}, {7, 8}}}},
    {9, 8, {{{0, 2}, {1, 2}, {2, 4}, {3, 5}, {4, 6}, {5, 8}, {6, 7}, {7, 8}}}},
    {9, 8, {{{0, 2}, {1, 3}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}}},
    {9, 8, {{{0, 1}, {1, 2}, {2, 4}, {3, 6}, {4, 5}, {4, 7}, {5, 6}, {7, 8}}}},
}};

/// A CX gate (control, target); (0, 0) is an empty slot.
using CxPair = std::pair<uint64_t, uint64_t>;
/// One model's gate slots.
using LinearSlots = std::array<CxPair, kLinearSlots>;

namespace detail {
constexpr std::array<uint64_t, kLinearFunctionModels> linear_qubits() {
  std::array<uint64_t, kLinearFunctionModels> qubits{};
  for (size_t i = 0; i < kLinearFunctionModels; ++i) qubits[i] = LINEAR_MODEL_GRAPHS[i].qubits;
  return qubits;
}
constexpr std::array<LinearSlots, kLinearFunctionModels> linear_slots() {
  std::array<LinearSlots, kLinearFunctionModels> all{};
  for (size_t i = 0; i < kLinearFunctionModels; ++i) {
    const LinearGraph& graph = LINEAR_MODEL_GRAPHS[i];
    size_t count = 0;
    for (size_t e = 0; e < graph.edge_count; ++e) {
      all[i][count++] = {graph.edges[e].first, graph.edges[e].second};
      all[i][count++] = {graph.edges[e].second, graph.edges[e].first};
    }
    std::sort(all[i].begin(), all[i].begin() + count);  // by control, then target
  }
  return all;
}
}  // namespace detail

/// The qubit count n of every model id.
inline constexpr std::array<uint64_t, kLinearFunctionModels> LINEAR_MODEL_QUBITS = detail::linear_qubits();
/// The gate slots of every model id: the ordered pairs of its edges sorted by
/// control and target, then (0, 0). Output index 2·edges (and any empty slot)
/// applies no gate.
inline constexpr std::array<LinearSlots, kLinearFunctionModels> LINEAR_MODEL_EDGES = detail::linear_slots();

/// The number of gate actions A of a model; its network has A + 1 outputs.
constexpr size_t linear_actions(size_t model_id) { return 2 * size_t(LINEAR_MODEL_GRAPHS[model_id].edge_count); }

/// The 29 networks of the embedded linear-function files, by model id. A file
/// that does not load ends the construction with `PreconditionViolation`
/// ("Error loading model " + id + ": " + reason).
std::vector<PolicyNet> load_linear_function_models();

}  // namespace velkor
