"""Routing benchmark: CircuitRouting against Qiskit's SabreSwap, side by side.

Both routers get the same circuits and the same trivial initial layout, and
SabreSwap gets as many trials as our `runs`.  Per case the table shows added
CNOTs (a swap counts 3; our output may fuse a swap with a neighbouring CNOT,
which the count includes), two-qubit depth (a swap counted as three CNOT
layers), wall time of the routing call and its peak memory, and ours/Sabre
ratios.  A second table compares `transpile` (forward/backward layout passes
from the identity layout) with SabreLayout followed by SabreSwap (which also
tries `runs` random starting layouts), and a scaling run grows a random
circuit to 100,000 gates on the 115-qubit heavy-hex map.

    PYTHONPATH=build/dev/python python3 bench/routing_vs_sabre.py [--quick]

Needs qiskit (benchmark dependency only).  Peak memory is the growth of the
process's resident high-water mark during the call (Linux: reset through
/proc/self/clear_refs before each call).
"""

from __future__ import annotations

import argparse
import gc
import os
import random
import sys
import time

from qiskit import QuantumCircuit
from qiskit.converters import circuit_to_dag
from qiskit.transpiler import CouplingMap, PassManager
from qiskit.transpiler.passes import (ApplyLayout, EnlargeWithAncilla, FullAncillaAllocation, SabreLayout,
                                      SabreSwap)

from velkor_tandu_ai_local_transpiler import CircuitRouting
from velkor_tandu_ai_local_transpiler import coupling_maps as cm

CNOT, SWAP, SYMMETRIC = 0, 1, 2
# CNOT cost per operation code of the routed output.
CNOT_COST = {0: 1, 1: 3, 2: 1, 3: 3, 4: 2}


# -- maps and circuits ------------------------------------------------------------------
def benchmark_maps(quick):
    """Name -> CouplingGraph of the maps the tables cover."""
    maps = {"heavy-hex 27": cm.heavy_hex_27()}
    if not quick:
        maps["heavy-hex 115"] = cm.heavy_hex(7)
        maps["grid 8x8"] = cm.grid(8, 8)
    return maps


def random_cnots(n, count, rng):
    return [(CNOT, tuple(rng.sample(range(n), 2))) for _ in range(count)]


def qft_like(n):
    return [(CNOT, (j, i)) for i in range(n) for j in range(i + 1, n)]


def qaoa(n, layers, rng):
    """Symmetric two-qubit gates along a random 3-regular graph, `layers` times."""
    m = n - (n % 2)
    while True:
        stubs = [v for v in range(m) for _ in range(3)]
        rng.shuffle(stubs)
        edges = {tuple(sorted(stubs[k:k + 2])) for k in range(0, len(stubs), 2)}
        if len(edges) == len(stubs) // 2 and all(a != b for a, b in edges):
            break
    edges = sorted(edges)
    out = []
    for _ in range(layers):
        rng.shuffle(edges)
        out.extend((SYMMETRIC, e) for e in edges)
    return out


def to_qiskit(n, circuit):
    qc = QuantumCircuit(n)
    for code, (a, b) in circuit:
        if code == SYMMETRIC:
            qc.rzz(0.5, a, b)
        else:
            qc.cx(a, b)
    return qc


# -- figures -----------------------------------------------------------------------------
def cnot_count(ops):
    return sum(CNOT_COST.get(code, 0) for code, _ in ops)


def two_qubit_depth(n, ops):
    """Depth in CNOT layers; an operation worth k CNOTs occupies k layers."""
    level = [0] * n
    for code, (a, b) in ops:
        cost = CNOT_COST.get(code, 0)
        if cost == 0 or a == b:
            continue
        t = max(level[a], level[b]) + cost
        level[a] = level[b] = t
    return max(level, default=0)


def qiskit_ops(circuit):
    out = []
    for inst in circuit.data:
        if len(inst.qubits) != 2:
            continue
        a, b = (circuit.find_bit(q).index for q in inst.qubits)
        name = inst.operation.name
        out.append((SWAP if name == "swap" else (SYMMETRIC if name == "rzz" else CNOT), (a, b)))
    return out


def on_edges(ops, edges):
    allowed = set(edges) | {(b, a) for a, b in edges}
    return all(a == b or (a, b) in allowed for _, (a, b) in ops)


class PeakMemory:
    """Growth of resident memory's high-water mark over a block, in MiB."""

    def __enter__(self):
        gc.collect()
        self.linux = os.path.exists("/proc/self/clear_refs")
        if self.linux:
            try:
                with open("/proc/self/clear_refs", "w") as f:
                    f.write("5")
            except OSError:
                self.linux = False
        self.start = self._rss() if self.linux else self._maxrss()
        return self

    def __exit__(self, *exc):
        end = self._hwm() if self.linux else self._maxrss()
        self.mib = max(0.0, (end - self.start) / 1024.0)

    @staticmethod
    def _status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key):
                    return float(line.split()[1])
        return 0.0

    def _rss(self):
        return self._status("VmRSS:")

    def _hwm(self):
        return self._status("VmHWM:")

    @staticmethod
    def _maxrss():
        import resource
        r = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return r / 1024.0 if sys.platform == "darwin" else float(r)


REPEATS = 3  # wall time is the best of this many calls (--repeats); results and memory come from the first


def measure(fn):
    with PeakMemory() as mem:
        t0 = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t0
    for _ in range(REPEATS - 1):
        t0 = time.perf_counter()
        fn()
        dt = min(dt, time.perf_counter() - t0)
    return result, dt, mem.mib


# -- the two routers ---------------------------------------------------------------------
def run_ours_route(router, n, edges, dists, circuit, runs):
    (ops, layout), dt, mib = measure(lambda: router.route(circuit, runs, edges, dists, {}, ["n_cnots", "layers"], n))
    return ops, dt, mib


def run_ours_transpile(router, n, edges, dists, circuit, runs, passes):
    ident = [list(range(n))]
    (ops, layout), dt, mib = measure(lambda: router.transpile(
        circuit, runs, passes, 1, 1, ident, edges, dists, {}, ["n_cnots", "layers"], n, 3600))
    return ops, dt, mib


def run_sabre(cmap, qc, runs, seed):
    dag = circuit_to_dag(qc)
    sabre = SabreSwap(cmap, heuristic="decay", trials=runs, seed=seed)
    out, dt, mib = measure(lambda: sabre.run(dag))
    from qiskit.converters import dag_to_circuit
    return qiskit_ops(dag_to_circuit(out)), dt, mib


def run_sabre_layout(cmap, qc, runs, seed, passes):
    pm = PassManager([
        SabreLayout(cmap, seed=seed, max_iterations=passes, swap_trials=runs, layout_trials=runs,
                    skip_routing=True),
        FullAncillaAllocation(cmap), EnlargeWithAncilla(), ApplyLayout(),
        SabreSwap(cmap, heuristic="decay", trials=runs, seed=seed)])
    out, dt, mib = measure(lambda: pm.run(qc))
    return qiskit_ops(out), dt, mib


# -- table -------------------------------------------------------------------------------
HEADER = (f"{'map':<14}{'circuit':<16}{'gates':>7}{'runs':>5} | {'+CX ours':>9}{'sabre':>8}{'ratio':>7} | "
          f"{'depth ours':>10}{'sabre':>8}{'ratio':>7} | {'s ours':>8}{'sabre':>8}{'ratio':>7} | "
          f"{'MiB ours':>8}{'sabre':>7} | ok")


def row(map_name, name, gates, runs, ours, sabre, base_cx, n, edges):
    o_ops, o_t, o_m = ours
    s_ops, s_t, s_m = sabre
    o_cx, s_cx = cnot_count(o_ops) - base_cx, cnot_count(s_ops) - base_cx
    o_d, s_d = two_qubit_depth(n, o_ops), two_qubit_depth(n, s_ops)
    ok = "yes" if o_ops and on_edges(o_ops, edges) else "NO"
    ratio = lambda a, b: f"{a / b:7.3f}" if b else "      -"
    print(f"{map_name:<14}{name:<16}{gates:>7}{runs:>5} | {o_cx:>9}{s_cx:>8}{ratio(o_cx, s_cx)} | "
          f"{o_d:>10}{s_d:>8}{ratio(o_d, s_d)} | {o_t:>8.3f}{s_t:>8.3f}{ratio(o_t, s_t)} | "
          f"{o_m:>8.1f}{s_m:>7.1f} | {ok}", flush=True)
    return o_cx, s_cx, o_t, s_t


def summary(label, totals):
    if not totals:
        return
    o_cx = sum(t[0] for t in totals)
    s_cx = sum(t[1] for t in totals)
    o_t = sum(t[2] for t in totals)
    s_t = sum(t[3] for t in totals)
    wins = sum(1 for t in totals if t[0] < t[1])
    print(f"{label}: added CNOTs ours/Sabre {o_cx}/{s_cx} = {o_cx / max(s_cx, 1):.3f}; "
          f"time ours/Sabre {o_t:.2f}/{s_t:.2f} s = {o_t / max(s_t, 1e-9):.3f}; "
          f"fewer CNOTs in {wins} of {len(totals)} cases")


def main():
    global REPEATS
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="27-qubit map, small circuits, short scaling run")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--passes", type=int, default=4,
                    help="forward-backward layout iterations: SabreLayout max_iterations; ours inner_its = 2*passes+1")
    ap.add_argument("--repeats", type=int, default=REPEATS,
                    help="calls per measurement; the wall time shown is the fastest")
    ap.add_argument("--no-transpile", action="store_true")
    ap.add_argument("--no-scaling", action="store_true")
    args = ap.parse_args()
    REPEATS = max(1, args.repeats)

    rng = random.Random(args.seed)
    router = CircuitRouting()
    maps = benchmark_maps(args.quick)
    sizes = [1000] if args.quick else [1000, 10000]
    run_counts = [1, 8]

    cases = []
    for map_name, graph in maps.items():
        n = graph.num_qubits
        for size in sizes:
            cases.append((map_name, f"random {size}", random_cnots(n, size, rng)))
        cases.append((map_name, "qft-like", qft_like(n)))
        cases.append((map_name, "qaoa p=3", qaoa(n, 3, rng)))

    def cmap_of(edges):
        return CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])

    print(f"Routing from the trivial layout; SabreSwap trials = our runs; cpu count {os.cpu_count()}")
    print(HEADER)
    totals = {r: [] for r in run_counts}
    for map_name, name, circuit in cases:
        n, edges = maps[map_name].num_qubits, list(maps[map_name].edges)
        dists, cmap, qc = maps[map_name].distances(), cmap_of(edges), to_qiskit(n, circuit)
        base = cnot_count(circuit)
        for runs in run_counts:
            ours = run_ours_route(router, n, edges, dists, circuit, runs)
            sabre = run_sabre(cmap, qc, runs, args.seed)
            totals[runs].append(row(map_name, name, len(circuit), runs, ours, sabre, base, n, edges))
    for runs in run_counts:
        summary(f"route, runs={runs}", totals[runs])

    if not args.no_transpile:
        print(f"\ntranspile (identity start, 1 shot, inner_its {2 * args.passes + 1}: {args.passes} forward-backward "
              f"rounds and a final forward pass) against SabreLayout (max_iterations {args.passes}, "
              f"layout and swap trials = runs) + SabreSwap (trials = runs)")
        print(HEADER)
        ttotals = {r: [] for r in run_counts}
        for map_name, name, circuit in cases:
            if len(circuit) > 10000:
                continue
            n, edges = maps[map_name].num_qubits, list(maps[map_name].edges)
            dists, cmap, qc = maps[map_name].distances(), cmap_of(edges), to_qiskit(n, circuit)
            base = cnot_count(circuit)
            for runs in run_counts:
                ours = run_ours_transpile(router, n, edges, dists, circuit, runs, 2 * args.passes + 1)
                sabre = run_sabre_layout(cmap, qc, runs, args.seed, args.passes)
                ttotals[runs].append(row(map_name, name, len(circuit), runs, ours, sabre, base, n, edges))
        for runs in run_counts:
            summary(f"transpile, runs={runs}", ttotals[runs])

    if not args.no_scaling:
        hh = cm.heavy_hex(7)
        n, edges = hh.num_qubits, list(hh.edges)
        dists, cmap = hh.distances(), cmap_of(edges)
        counts = [1000, 3000, 10000] if args.quick else [10000, 30000, 100000]
        print(f"\nscaling: random CNOT circuits on heavy-hex {n}, runs = trials = 1")
        print(f"{'gates':>8} | {'s ours':>8}{'us/gate':>9}{'MiB':>7} | {'s sabre':>8}{'us/gate':>9}{'MiB':>7} | "
              f"{'+CX ours':>9}{'sabre':>9}")
        for count in counts:
            circuit = random_cnots(n, count, rng)
            ours = run_ours_route(router, n, edges, dists, circuit, 1)
            sabre = run_sabre(cmap, to_qiskit(n, circuit), 1, args.seed)
            base = cnot_count(circuit)
            print(f"{count:>8} | {ours[1]:>8.3f}{1e6 * ours[1] / count:>9.2f}{ours[2]:>7.1f} | "
                  f"{sabre[1]:>8.3f}{1e6 * sabre[1] / count:>9.2f}{sabre[2]:>7.1f} | "
                  f"{cnot_count(ours[0]) - base:>9}{cnot_count(sabre[0]) - base:>9}", flush=True)


if __name__ == "__main__":
    main()
