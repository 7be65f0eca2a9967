"""Quality of the trained Clifford policies against Qiskit's Clifford synthesis, routed.

    PYTHONPATH=build/<name>/python python3 bench/clifford_quality.py [--count 100] [--models mc_ft_3qL_v2]

For every model named, on `count` fixed-seed uniform random Cliffords
(`qiskit.quantum_info.random_clifford`), side by side in one run:

- the policy: the module's `run` through `clifford.synthesize_clifford` with num_runs = 1 and the
  recommended number (and --runs) and without its local rewrite, which appends the Pauli layer
  that makes the circuit exact; and the package helper at its defaults (what a caller gets: the
  recommended runs, then other one-qubit frames for a Clifford that none of them finishes, and
  the local rewrite of its cx gates);
- Qiskit's `synth_clifford_greedy` and `synth_clifford_ag`, each routed onto the model's tree by
  `transpile` at optimization level 3 with the trivial initial layout (input qubit i on tree
  qubit i) and Clifford basis gates; the output permutation the router leaves is undone by swaps
  on the tree (Qiskit's ApproximateTokenSwapper), each swap counted as three cx;
- `synth_clifford_depth_lnn` on path trees: synthesized for the path in its own order and placed
  onto the tree's qubits along the path (no routing needed);
- for the 3-qubit path, the exact optimum from the breadth-first teacher of
  tools/training/clifford (its cx count; both edges meet the middle qubit, so it is also the cx
  depth). The table is built on first use (a few minutes) and cached under checkpoints/clifford;
- for the 4-qubit trees, the least cx count from coset_teacher's table (when that tool is
  built; the cx depth of those circuits is not known);
- with --qmap N, for 3-qubit models, mqt-qmap's SAT-based Clifford synthesis (fewest two-qubit
  gates, all-to-all: the version on the registry takes no coupling map) on the first N Cliffords,
  routed like Qiskit's methods, beside the exact optimum of the same N. It takes tens of seconds
  per Clifford (and times out from 4 qubits on), so it is off by default; a benchmark dependency
  only (pip install mqt.qmap).

Every result counts only if its Clifford equals the input exactly (phases included; Qiskit's routed circuits, whose rz angles are floating-point
multiples of pi/2, are compared as unitaries up to a global phase) and every cx sits on a tree
edge. Printed per method: success rate, mean and worst cx count and cx depth, and
wall time per Clifford. The module seeds its random choices from the system, so the policy's
figures vary a little from run to run.
"""
from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))

from velkor_tandu_ai_local_transpiler import clifford as cl  # noqa: E402

CLIFFORD_BASIS = ["cx", "rz", "sx", "x"]  # rz by multiples of pi/2 and sx keep the circuit Clifford


def cx_metrics(circuit) -> tuple[int, int]:
    """(cx count, cx depth) of a circuit whose swaps count as three cx each."""
    from qiskit import QuantumCircuit

    flat = QuantumCircuit(circuit.num_qubits)
    for instruction in circuit.data:
        qubits = [circuit.find_bit(q).index for q in instruction.qubits]
        if instruction.operation.name == "swap":
            a, b = qubits
            flat.cx(a, b)
            flat.cx(b, a)
            flat.cx(a, b)
        elif instruction.operation.name == "cx":
            flat.cx(*qubits)
    return flat.count_ops().get("cx", 0), flat.depth()


def on_edges(circuit, edges) -> bool:
    for instruction in circuit.data:
        qubits = [circuit.find_bit(q).index for q in instruction.qubits]
        if len(qubits) == 2 and tuple(sorted(qubits)) not in edges:
            return False
        if len(qubits) > 2:
            return False
    return True


def equals(circuit, target) -> bool:
    """The circuit is the Clifford `target` (up to a global phase, as Cliffords compare). Routed
    circuits carry rz by floating-point multiples of pi/2, so their unitaries are compared."""
    from qiskit.quantum_info import Clifford, Operator

    try:
        return Clifford(circuit) == target
    except Exception:  # a gate Qiskit does not read as Clifford
        return Operator(circuit).equiv(target.to_operator())


class Tally:
    """One method's results on the suite."""

    def __init__(self, name: str):
        self.name, self.cx, self.depth, self.seconds, self.failed = name, [], [], 0.0, 0

    def add(self, circuit, target, edges, seconds: float) -> None:
        self.seconds += seconds
        if circuit is None or not on_edges(circuit, edges) or not equals(circuit, target):
            self.failed += 1
            return
        count, depth = cx_metrics(circuit)
        self.cx.append(count)
        self.depth.append(depth)

    def row(self, total: int) -> dict:
        cx, depth = np.array(self.cx), np.array(self.depth)
        return {"method": self.name, "success": len(cx) / total,
                "mean_cx": float(cx.mean()) if cx.size else None, "worst_cx": int(cx.max()) if cx.size else None,
                "mean_cx_depth": float(depth.mean()) if depth.size else None,
                "worst_cx_depth": int(depth.max()) if depth.size else None,
                "ms_per_clifford": 1000 * self.seconds / total}


def routed(circuit, graph, seed: int):
    """`circuit` routed onto the tree at level 3 with the trivial layout, then the swaps that put
    every qubit back where it started."""
    from qiskit import QuantumCircuit, transpile
    from qiskit.transpiler import CouplingMap
    import rustworkx as rx
    from qiskit.transpiler.passes.routing.algorithms import ApproximateTokenSwapper

    n = graph.num_qubits
    cmap = CouplingMap([list(e) for e in graph.directed_edges()])
    out = transpile(circuit, coupling_map=cmap, basis_gates=CLIFFORD_BASIS, optimization_level=3,
                    initial_layout=list(range(n)), seed_transpiler=seed)
    final = out.layout.final_index_layout() if out.layout is not None else list(range(n))
    result = QuantumCircuit(n)
    result.compose(out, qubits=range(n), inplace=True)
    if final != list(range(n)):
        rx_graph = rx.PyGraph()
        rx_graph.add_nodes_from(range(n))
        rx_graph.add_edges_from_no_data([tuple(e) for e in graph.edges])
        # Input qubit i sits on physical qubit final[i]; carry it home to i.
        mapping = {final[i]: i for i in range(n)}
        for a, b in ApproximateTokenSwapper(rx_graph, seed=seed).map(mapping):
            result.swap(a, b)
    return result


def path_order(graph) -> list[int] | None:
    """The qubits of a path graph from one end to the other; None for other trees."""
    adj = graph.neighbours()
    if any(len(a) > 2 for a in adj):
        return None
    start = min(q for q in range(graph.num_qubits) if len(adj[q]) <= 1)
    order, prev = [start], None
    while len(order) < graph.num_qubits:
        nxt = [v for v in adj[order[-1]] if v != prev]
        prev = order[-1]
        order.append(nxt[0])
    return order


def lnn_on_path(clifford, order):
    """Qiskit's depth-optimized LNN synthesis for the path `order`, placed on the tree's qubits."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford
    from qiskit.synthesis import synth_clifford_depth_lnn

    n = len(order)
    # Qubit k of the path frame is tree qubit order[k].
    relabel = QuantumCircuit(n)
    relabel.compose(clifford.to_circuit(), qubits=[order.index(q) for q in range(n)], inplace=True)
    line = synth_clifford_depth_lnn(Clifford(relabel)).decompose(reps=8)  # its blocks into gates
    out = QuantumCircuit(n)
    out.compose(line, qubits=order, inplace=True)
    return out


def qmap_synthesis(clifford):
    """mqt-qmap's SAT-based synthesis of `clifford` with the fewest two-qubit gates, all-to-all."""
    from mqt.qmap.clifford_synthesis import TargetMetric
    from mqt.qmap.plugins.qiskit.clifford_synthesis import synthesize_clifford

    circuit, _ = synthesize_clifford(clifford, include_destabilizers=True, target_metric=TargetMetric.two_qubit_gates)
    return circuit


def optimum_table():
    from tools.training.clifford import exact
    from tools.training.clifford.catalogue import model

    m = model("mc_ft_3qL_v2")
    return exact.build(m.n, m.ops, REPO / "checkpoints" / "clifford" / "exact_mc_ft_3qL_v2.npz")


def least_cx(name: str, graph, suite) -> np.ndarray | None:
    """The least cx count of each Clifford on a 4-qubit tree, from coset_teacher's table (built
    on first use, about a minute), or None when the tool is not built."""
    from tools.training.clifford import cosets
    from tools.training.trainkit.tools import find_tool

    try:
        tool = find_tool("coset_teacher", "COSET_TEACHER")
    except FileNotFoundError:
        return None
    edges = sorted(tuple(sorted(e)) for e in graph.edges)
    table = cosets.build(graph.num_qubits, edges, tool, REPO / "checkpoints" / "clifford" / f"cosets_{name}.bin")
    return table.cx_count(np.array([cl.clifford_to_cells(c) for c in suite], dtype=np.uint8))


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seed", type=int, default=2025)
    ap.add_argument("--models", nargs="+", default=sorted(cl.RECOMMENDED_RUNS))
    ap.add_argument("--runs", type=int, nargs="*", default=[], help="more num_runs values for the policy")
    ap.add_argument("--json", type=Path, help="also write the rows here")
    ap.add_argument("--qmap", type=int, default=0, metavar="N",
                    help="3-qubit models: mqt-qmap's SAT synthesis, routed, on the first N Cliffords")
    args = ap.parse_args()

    from qiskit.quantum_info import random_clifford
    from qiskit.synthesis import synth_clifford_ag, synth_clifford_greedy

    report = {}
    for name in args.models:
        graph = cl.coupling_graph(name)
        n = graph.num_qubits
        edges = graph.edge_set()
        suite = [random_clifford(n, seed=args.seed + k) for k in range(args.count)]
        synthesis = cl.clifford_synthesis([name])
        runs = sorted({1, cl.RECOMMENDED_RUNS.get(name, 16), *args.runs})
        tallies = []
        for r in runs:
            tally = Tally(f"policy, num_runs={r}")
            for target in suite:
                t0 = time.perf_counter()
                try:
                    circuit = cl.synthesize_clifford(target, name, num_runs=r, synthesis=synthesis, rewrite=False)
                except RuntimeError:
                    circuit = None
                tally.add(circuit, target, edges, time.perf_counter() - t0)
            tallies.append(tally)
        # What a caller gets: the defaults, with other one-qubit frames when no attempt finishes.
        tally = Tally("policy, package helper")
        for target in suite:
            t0 = time.perf_counter()
            try:
                circuit = cl.synthesize_clifford(target, name, synthesis=synthesis)
            except RuntimeError:
                circuit = None
            tally.add(circuit, target, edges, time.perf_counter() - t0)
        tallies.append(tally)
        for label, synth in (("greedy, routed", synth_clifford_greedy), ("ag, routed", synth_clifford_ag)):
            tally = Tally(label)
            for k, target in enumerate(suite):
                t0 = time.perf_counter()
                circuit = routed(synth(target), graph, seed=args.seed + k)
                tally.add(circuit, target, edges, time.perf_counter() - t0)
            tallies.append(tally)
        order = path_order(graph)
        if order is not None:
            tally = Tally("depth_lnn on the path")
            for target in suite:
                t0 = time.perf_counter()
                circuit = lnn_on_path(target, order)
                tally.add(circuit, target, edges, time.perf_counter() - t0)
            tallies.append(tally)
        rows = [t.row(len(suite)) for t in tallies]
        if name == "mc_ft_3qL_v2":
            table = optimum_table()
            cx = table.cx_count(table.lookup(np.array([cl.clifford_to_cells(c) for c in suite], dtype=np.uint8)))
            rows.append({"method": "exact optimum", "success": 1.0, "mean_cx": float(cx.mean()),
                         "worst_cx": int(cx.max()), "mean_cx_depth": float(cx.mean()),
                         "worst_cx_depth": int(cx.max()), "ms_per_clifford": None})
            if args.qmap > 0:
                few = suite[:args.qmap]
                tally = Tally(f"mqt-qmap, routed ({len(few)})")
                for k, target in enumerate(few):
                    t0 = time.perf_counter()
                    circuit = routed(qmap_synthesis(target), graph, seed=args.seed + k)
                    tally.add(circuit, target, edges, time.perf_counter() - t0)
                rows.append(tally.row(len(few)))
                rows.append({"method": f"exact optimum ({len(few)})", "success": 1.0,
                             "mean_cx": float(cx[:len(few)].mean()), "worst_cx": int(cx[:len(few)].max()),
                             "mean_cx_depth": float(cx[:len(few)].mean()), "worst_cx_depth": int(cx[:len(few)].max()),
                             "ms_per_clifford": None})
        elif n == 4:
            cx = least_cx(name, graph, suite)
            if cx is not None:
                rows.append({"method": "least cx count", "success": 1.0, "mean_cx": float(cx.mean()),
                             "worst_cx": int(cx.max()), "mean_cx_depth": None, "worst_cx_depth": None,
                             "ms_per_clifford": None})
        report[name] = rows
        print(f"\n{name} ({graph.name}, {n} qubits), {len(suite)} random Cliffords, seed {args.seed}")
        print(f"{'method':<24}{'success':>8}{'mean cx':>9}{'worst':>7}{'cx depth':>10}{'worst':>7}{'ms/Clifford':>13}")
        for row in rows:
            def fmt(v, fmt_spec):
                return format(v, fmt_spec) if v is not None else format("-", ">" + fmt_spec.split(".")[0].rstrip("df"))
            print(f"{row['method']:<24}{row['success']:>8.0%}{fmt(row['mean_cx'], '9.2f')}{fmt(row['worst_cx'], '7d')}"
                  f"{fmt(row['mean_cx_depth'], '10.2f')}{fmt(row['worst_cx_depth'], '7d')}"
                  f"{fmt(row['ms_per_clifford'], '13.2f')}")
    if args.json:
        args.json.write_text(json.dumps(report, indent=1) + "\n")


if __name__ == "__main__":
    main()
