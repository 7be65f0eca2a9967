"""Quality of the trained linear-function policies against classical CNOT synthesis on the same graph.

    PYTHONPATH=build/<name>/python python3 bench/linear_quality.py [--models 3 5] [--quick] [--json out.json]
    (pip install qiskit pyzx: benchmark dependencies only)

For every model with a committed policy file (or the ids given), on fixed-seed uniform random
invertible matrices (100 per graph for n <= 7, 50 for n = 8, 9; 10 with --quick), side by side in
the same run:

- the policy: `LinearFunctionSynthesis.run` at the recommended num_runs (linear_function.py) and
  with a single attempt, and the package's `reduction_gates`, which shares the same num_runs out
  over the matrix, its transpose, inverse and inverse transpose and rewrites the shortest answers
  locally (what the transpiler plugin runs), also without that rewrite;
- the exact optimum for n <= 5, from the breadth-first distance table of the training pipeline
  (checkpoints/linear_function/bfs_<id>.npy, built when missing);
- pyzx's recursive Steiner-Gauss (`rec_steiner_gauss`) on the same graph, the best over every
  choice of root (the qubit labelled last by a depth-first post-order), both orders of each node's
  children, and the matrix or its transpose (a reduction of the transpose, mirrored, reduces the
  matrix);
- on graphs that are paths, Qiskit's `synth_cnot_depth_line_kms` along the path;
- Qiskit's `synth_cnot_count_full_pmh` (all-to-all) routed onto the graph by Qiskit's transpiler at
  optimisation level 3 with the trivial layout; the qubits it leaves permuted are put back by token
  swapping on the graph (3 CX per swap), so the result equals the input on the same qubits.

Every result is checked independently: its gates lie on the graph and, applied as row operations,
reduce the matrix to the identity. A method counts as failed on a matrix when it raises or its
result does not check. Figures: success rate, mean and worst CX count and CX depth (every gate as
early as possible), wall time per matrix. "vs classical" is the policy's mean CX count relative to
the best classical mean on that graph (negative: fewer CX).
"""
from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path
from typing import Callable

import numpy as np

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))

from velkor_tandu_ai_local_transpiler.coupling_maps import (  # noqa: E402
    LINEAR_FUNCTION_GRAPH_COUNT, linear_function_graph)
from velkor_tandu_ai_local_transpiler.linear_function import (  # noqa: E402
    cx_depth, recommended_runs, reduction_gates, synthesizer)

POLICIES = REPO / "models" / "linear-function-ai-models"
TABLES = REPO / "checkpoints" / "linear_function"

Gates = list[tuple[int, int]]


# ---------------------------------------------------------------------------- matrices

def row_masks(m: np.ndarray) -> list[int]:
    n = len(m)
    return [int(sum(int(m[r, c]) << c for c in range(n))) for r in range(n)]


def invertible(m: np.ndarray) -> bool:
    rows, n = row_masks(m), len(m)
    for c in range(n):
        pivot = next((r for r in range(c, n) if rows[r] >> c & 1), None)
        if pivot is None:
            return False
        rows[c], rows[pivot] = rows[pivot], rows[c]
        for r in range(n):
            if r != c and rows[r] >> c & 1:
                rows[r] ^= rows[c]
    return True


def random_invertible(n: int, count: int, rng: np.random.Generator) -> list[np.ndarray]:
    """Uniform over GL(n, 2): uniform 0/1 matrices, the singular ones rejected."""
    out = []
    while len(out) < count:
        m = rng.integers(0, 2, size=(n, n), dtype=np.uint8)
        if invertible(m):
            out.append(m)
    return out


def reduces(m: np.ndarray, gates: Gates, edges: set) -> bool:
    """True when every gate lies on the graph and the row operations take `m` to the identity."""
    rows, n = row_masks(m), len(m)
    for c, t in gates:
        if (min(c, t), max(c, t)) not in edges or c == t:
            return False
        rows[t] ^= rows[c]
    return rows == [1 << r for r in range(n)]


# ---------------------------------------------------------------------------- methods
# Each returns the gates that reduce the matrix (row operations in order).

def policy(model_id: int, runs: int) -> Callable[[np.ndarray], Gates]:
    engine = synthesizer()  # built here, outside the timed calls

    def solve(m: np.ndarray) -> Gates:
        return engine.run(model_id, runs, [float(v) for v in m.reshape(-1)])
    return solve


def policy_views(model_id: int, runs: int, rewrite: bool = True) -> Callable[[np.ndarray], Gates]:
    synthesizer()
    reduction_gates(np.eye(linear_function_graph(model_id).num_qubits), model_id, 1)  # its tables, untimed

    def solve(m: np.ndarray) -> Gates:
        return reduction_gates(m, model_id, runs, rewrite=rewrite)
    return solve


def postorder(n: int, edges, root: int, reverse_children: bool) -> list[int]:
    """Vertices in depth-first post-order from `root` (the root comes last)."""
    adj = {v: [] for v in range(n)}
    for a, b in edges:
        adj[a].append(b)
        adj[b].append(a)
    order, seen = [], set()

    def visit(v: int) -> None:
        seen.add(v)
        for w in sorted(adj[v], reverse=reverse_children):
            if w not in seen:
                visit(w)
        order.append(v)
    visit(root)
    return order


def pyzx_steiner(graph) -> Callable[[np.ndarray], Gates]:
    from pyzx.linalg import Mat2
    from pyzx.routing.architecture import Architecture
    from pyzx.routing.parity_maps import CNOT_tracker
    from pyzx.routing.steiner import rec_steiner_gauss

    n, edges = graph.num_qubits, list(graph.edges)
    layouts = []  # (order, architecture): order[label] = vertex
    for root in range(n):
        for reverse in (False, True):
            order = postorder(n, edges, root, reverse)
            if any(order == o for o, _ in layouts):
                continue
            label = {v: i for i, v in enumerate(order)}
            adj = np.zeros((n, n), dtype=int)
            for a, b in edges:
                adj[label[a], label[b]] = adj[label[b], label[a]] = 1
            layouts.append((order, Architecture(f"tree_{root}", coupling_matrix=adj, qubit_map=list(range(n)))))
    edge_set = {(min(a, b), max(a, b)) for a, b in edges}

    def solve(m: np.ndarray) -> Gates:
        best = None
        for order, arch in layouts:
            for transpose in (False, True):
                a = m.T if transpose else m
                tracker = CNOT_tracker(n)
                rec_steiner_gauss(Mat2([[int(a[order[i], order[j]]) for j in range(n)] for i in range(n)]),
                                  arch, full_reduce=True, x=tracker)
                gates = [(order[g.control], order[g.target]) for g in tracker.gates]
                if transpose:
                    gates = [(t, c) for c, t in reversed(gates)]
                if reduces(m, gates, edge_set) and (best is None or len(gates) < len(best)):
                    best = gates
        if best is None:
            raise RuntimeError("no root gave a valid reduction")
        return best
    return solve


def path_order(graph) -> list[int] | None:
    """The qubits along the graph when it is a path, else None."""
    n = graph.num_qubits
    degree = [0] * n
    for a, b in graph.edges:
        degree[a] += 1
        degree[b] += 1
    if max(degree) > 2:
        return None
    order = [degree.index(1)]
    while len(order) < n:
        order.append(next(w for w in graph.neighbours()[order[-1]] if w not in order))
    return order


def circuit_gates(circuit) -> Gates:
    """A CX-only Qiskit circuit as (control, target) pairs in circuit order."""
    gates = []
    for inst in circuit.data:
        if inst.operation.name != "cx":
            raise RuntimeError(f"unexpected gate {inst.operation.name}")
        gates.append((circuit.find_bit(inst.qubits[0]).index, circuit.find_bit(inst.qubits[1]).index))
    return gates


def kms_line(graph, order: list[int]) -> Callable[[np.ndarray], Gates]:
    from qiskit.synthesis import synth_cnot_depth_line_kms

    def solve(m: np.ndarray) -> Gates:
        along = m[np.ix_(order, order)].astype(bool)  # qubit i of the line is graph qubit order[i]
        circuit = synth_cnot_depth_line_kms(along)
        # A circuit implementing the matrix, reversed, is its reduction.
        return [(order[c], order[t]) for c, t in reversed(circuit_gates(circuit))]
    return solve


def pmh_routed(graph, seed: int) -> Callable[[np.ndarray], Gates]:
    import rustworkx as rx
    from qiskit import transpile
    from qiskit.synthesis import synth_cnot_count_full_pmh
    from qiskit.transpiler import CouplingMap
    from qiskit.transpiler.passes.routing.algorithms import ApproximateTokenSwapper

    n = graph.num_qubits
    coupling = CouplingMap([list(e) for e in graph.directed_edges()])
    tree = rx.PyGraph()
    tree.add_nodes_from(range(n))
    tree.add_edges_from_no_data(list(graph.edges))
    swapper = ApproximateTokenSwapper(tree, seed=seed)

    def solve(m: np.ndarray) -> Gates:
        routed = transpile(synth_cnot_count_full_pmh(m.astype(bool)), coupling_map=coupling, basis_gates=["cx"],
                           optimization_level=3, initial_layout=list(range(n)), seed_transpiler=seed)
        gates = circuit_gates(routed)
        rows = [1 << r for r in range(n)]
        for c, t in gates:
            rows[t] ^= rows[c]
        # Physical qubit j now holds row `want.index(rows[j])` of the input: swap it home.
        want = row_masks(m)
        mapping = {j: want.index(rows[j]) for j in range(n) if rows[j] != want[j]}
        for a, b in swapper.map(mapping) if mapping else []:
            gates += [(a, b), (b, a), (a, b)]
        return gates[::-1]
    return solve


def optimum(model_id: int, n: int, graph):
    from tools.training.linear_function import exact
    table = exact.distances(n, graph.directed_edges(), TABLES / f"bfs_{model_id}.npy")

    def solve(m: np.ndarray) -> int:
        return int(table[sum(int(m[r, c]) << (r * n + c) for r in range(n) for c in range(n))])
    return solve


# ---------------------------------------------------------------------------- measuring

def measure(matrices, solve, edges: set, n: int) -> dict:
    counts, depths, seconds, solved = [], [], 0.0, 0
    for m in matrices:
        start = time.perf_counter()
        try:
            gates = [tuple(g) for g in solve(m)]
        except RuntimeError:
            gates = None
        seconds += time.perf_counter() - start
        if gates is None or not reduces(m, gates, edges):
            continue
        solved += 1
        counts.append(len(gates))
        depths.append(cx_depth(gates, n))
    return {"success": solved / len(matrices),
            "mean_cx": float(np.mean(counts)) if counts else None, "worst_cx": max(counts, default=None),
            "mean_depth": float(np.mean(depths)) if depths else None, "worst_depth": max(depths, default=None),
            "ms_per_matrix": 1000 * seconds / len(matrices)}


def line(label: str, r: dict) -> str:
    if r["mean_cx"] is None:
        return f"  {label:<36} success {r['success']:6.1%}"
    return (f"  {label:<36} success {r['success']:6.1%}  cx mean {r['mean_cx']:6.2f} worst {r['worst_cx']:3d}"
            f"  depth mean {r['mean_depth']:6.2f} worst {r['worst_depth']:3d}  {r['ms_per_matrix']:8.2f} ms")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", type=int, nargs="*", help="model ids (default: those with a committed policy file)")
    ap.add_argument("--quick", action="store_true", help="10 matrices per graph")
    ap.add_argument("--count", type=int, help="matrices per graph (default 100 for n <= 7, 50 for n = 8, 9)")
    ap.add_argument("--seed", type=int, default=2025)
    ap.add_argument("--runs", type=int, help="num_runs for the policy instead of the recommended one")
    ap.add_argument("--no-optimum", action="store_true", help="skip the exact tables (n = 5 builds one in minutes)")
    ap.add_argument("--json", type=Path, help="also write the figures here")
    args = ap.parse_args()

    ids = args.models if args.models else [i for i in range(LINEAR_FUNCTION_GRAPH_COUNT)
                                           if (POLICIES / f"linear_function_{i}.safetensors").exists()]
    figures = {}
    for model_id in ids:
        graph = linear_function_graph(model_id)
        n = graph.num_qubits
        edges = {(min(a, b), max(a, b)) for a, b in graph.edges}
        count = 10 if args.quick else args.count or (100 if n <= 7 else 50)
        matrices = random_invertible(n, count, np.random.default_rng(args.seed + model_id))
        runs = args.runs or recommended_runs(model_id)
        print(f"model {model_id}: {n} qubits, edges {' '.join(f'{a}-{b}' for a, b in graph.edges)}, "
              f"{count} matrices (seed {args.seed + model_id})", flush=True)
        fig = {}
        fig[f"policy num_runs={runs}"] = measure(matrices, policy(model_id, runs), edges, n)
        print(line(f"policy, num_runs = {runs}", fig[f"policy num_runs={runs}"]), flush=True)
        fig["policy num_runs=1"] = measure(matrices, policy(model_id, 1), edges, n)
        print(line("policy, num_runs = 1", fig["policy num_runs=1"]), flush=True)
        fig[f"policy 4 views num_runs={runs}"] = measure(matrices, policy_views(model_id, runs), edges, n)
        print(line(f"policy, 4 views, num_runs = {runs}", fig[f"policy 4 views num_runs={runs}"]), flush=True)
        plain = f"policy 4 views no rewrite num_runs={runs}"
        fig[plain] = measure(matrices, policy_views(model_id, runs, rewrite=False), edges, n)
        print(line(f"policy, 4 views, no rewrite, {runs}", fig[plain]), flush=True)
        classical = {"pyzx rec_steiner_gauss (best order)": pyzx_steiner(graph)}
        order = path_order(graph)
        if order is not None:
            classical["qiskit synth_cnot_depth_line_kms"] = kms_line(graph, order)
        classical["qiskit pmh + transpile O3 + swaps"] = pmh_routed(graph, args.seed)
        for label, solve in classical.items():
            fig[label] = measure(matrices, solve, edges, n)
            print(line(label, fig[label]), flush=True)
        if n <= 5 and not args.no_optimum:
            exact_counts = list(map(optimum(model_id, n, graph), matrices))
            fig["exact optimum"] = {"mean_cx": float(np.mean(exact_counts)), "worst_cx": max(exact_counts)}
            print(f"  {'exact optimum (BFS table)':<36}                 cx mean {np.mean(exact_counts):6.2f} "
                  f"worst {max(exact_counts):3d}")
        best_classical = min(fig[k]["mean_cx"] for k in classical if fig[k]["mean_cx"] is not None)
        for key, label in ((f"policy num_runs={runs}", "vs classical"), (f"policy 4 views num_runs={runs}", "4 views vs classical")):
            mine = fig[key]["mean_cx"]
            if mine is not None:
                fig[label] = mine / best_classical - 1
                print(f"  {key.replace('num_runs=', 'num_runs = ')} vs best classical mean: {fig[label]:+.1%}"
                      + (f"; vs optimum {mine / fig['exact optimum']['mean_cx'] - 1:+.1%}" if "exact optimum" in fig else ""))
        figures[model_id] = fig
    if args.json:
        args.json.write_text(json.dumps(figures, indent=1))


if __name__ == "__main__":
    main()
