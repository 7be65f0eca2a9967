"""Whole-pipeline benchmark: our routing stage and synthesis plugins against Qiskit's transpile.

Circuit families like those of common benchmark suites, generated here: QFT,
QAOA on random 3-regular graphs, random Clifford+T, ripple-carry adders and
Trotterised Heisenberg chains, at 20 to 100 qubits, onto the 27-qubit heavy-hex
device, ``CouplingMap.from_heavy_hex(7)`` (115 qubits) and an 8x8 grid. Each circuit
is compiled twice in the same run with the same seed and basis (cx, rz, sx, x):
by Qiskit's ``transpile`` at optimisation level 3, and by the same level-3 pipeline
with our routing stage and plugins (`policy_pass_manager`). The table shows CX
count, CX depth and wall time side by side, with ours/Qiskit ratios, and a summary
per map. Our level-3 pipeline lets SabreLayout route the circuit as Qiskit's level 3 does
(with half the final routing trials: `qiskit_pipeline.REVISITED_SWAP_TRIALS`);
our routing stage then routes it again from the same start and keeps the better of the two
routings. The summary counts which one each circuit kept ("routing won by": policy, or
sabre for SabreLayout's routing, policy+sabre for ours finished by SabreSwap from part-way;
"sabre kept" where it could not be revisited). The last line sums every map: CX count and
CX depth per family, and the total time.

    PYTHONPATH=build/dev/python python3 bench/qiskit_pipeline.py [--quick] [--families qft,qaoa]

Needs qiskit (pip install ".[qiskit]").
"""
from __future__ import annotations

import argparse
import os
import random
import time

from qiskit import QuantumCircuit, transpile
from qiskit.circuit.library import CDKMRippleCarryAdder, QFTGate
from qiskit.transpiler import CouplingMap

from velkor_tandu_ai_local_transpiler import coupling_maps as cm
from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_pass_manager

BASIS = ["cx", "rz", "sx", "x"]


# -- circuit families --------------------------------------------------------------------
def qft(n, rng):
    qc = QuantumCircuit(n)
    qc.append(QFTGate(n), range(n))
    return qc


def qaoa(n, rng, layers=2):
    """QAOA on a random 3-regular graph of n (even) vertices."""
    n -= n % 2
    while True:
        stubs = [v for v in range(n) for _ in range(3)]
        rng.shuffle(stubs)
        edges = {tuple(sorted(stubs[k:k + 2])) for k in range(0, len(stubs), 2)}
        if len(edges) == len(stubs) // 2 and all(a != b for a, b in edges):
            break
    qc = QuantumCircuit(n)
    qc.h(range(n))
    for _ in range(layers):
        for a, b in sorted(edges):
            qc.rzz(rng.uniform(0, 3), a, b)
        for q in range(n):
            qc.rx(rng.uniform(0, 3), q)
    return qc


def clifford_t(n, rng, depth=None):
    """Random Clifford+T: per layer, random one-qubit gates and a random matching of CXs."""
    qc = QuantumCircuit(n)
    for _ in range(depth or 10):
        for q in range(n):
            getattr(qc, rng.choice(["h", "s", "t", "tdg", "x"]))(q)
        order = list(range(n))
        rng.shuffle(order)
        for k in range(0, n - 1, 2):
            if rng.random() < 0.6:
                qc.cx(order[k], order[k + 1])
    return qc


def adder(n, rng):
    """A CDKM ripple-carry adder of (n - 2) / 2 bits (2k + 2 qubits)."""
    k = max(1, (n - 2) // 2)
    qc = QuantumCircuit(2 * k + 2)
    qc.append(CDKMRippleCarryAdder(k, kind="full"), range(2 * k + 2))
    return qc


def heisenberg(n, rng, steps=4):
    """First-order Trotter steps of the Heisenberg chain (XX + YY + ZZ on neighbours, a field on each)."""
    qc = QuantumCircuit(n)
    for _ in range(steps):
        for parity in (0, 1):
            for a in range(parity, n - 1, 2):
                qc.rxx(0.1, a, a + 1)
                qc.ryy(0.1, a, a + 1)
                qc.rzz(0.1, a, a + 1)
        for q in range(n):
            qc.rz(0.05, q)
    return qc


FAMILIES = {"qft": qft, "qaoa": qaoa, "clifford+t": clifford_t, "adder": adder, "heisenberg": heisenberg}


def coupling(graph):
    return CouplingMap([list(e) for e in graph.edges] + [[b, a] for a, b in graph.edges])


def maps(quick):
    out = {"heavy-hex 27": (coupling(cm.heavy_hex_27()), [20, 27] if not quick else [20])}
    if not quick:
        out["heavy-hex 115"] = (CouplingMap.from_heavy_hex(7), [50, 100])
        out["grid 8x8"] = (CouplingMap.from_grid(8, 8), [40, 64])
    return out


# -- figures ------------------------------------------------------------------------------
def cx_figures(circuit):
    count = circuit.count_ops().get("cx", 0)
    depth = circuit.depth(lambda inst: inst.operation.num_qubits == 2)
    return count, depth


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="the 27-qubit map at 20 qubits only")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--families", default=",".join(FAMILIES), help="comma-separated subset of " + ", ".join(FAMILIES))
    args = ap.parse_args()
    families = [f for f in args.families.split(",") if f]
    print(f"level-3 pipelines, seed {args.seed}, basis {BASIS}, cpu count {os.cpu_count()}")
    print(f"{'map':<14}{'family':<12}{'n':>4} | {'CX ours':>8}{'qiskit':>8}{'ratio':>7} | {'depth ours':>10}"
          f"{'qiskit':>8}{'ratio':>7} | {'s ours':>7}{'qiskit':>8}{'ratio':>7}")
    per_family: dict[str, list[int]] = {}
    time_total = [0.0, 0.0]
    for map_name, (cmap, sizes) in maps(args.quick).items():
        ours_pm = policy_pass_manager(3, coupling_map=cmap, basis_gates=BASIS, seed_transpiler=args.seed)
        totals = [0, 0, 0, 0, 0.0, 0.0]
        wins = cases = 0
        sources: dict[str, int] = {}

        def count_sources(pass_, property_set, **_):
            if type(pass_).__name__ == "PolicyRouting":
                for name, k in (property_set["policy_routing_sources"] or {}).items():
                    # SabreLayout's routing, in this pipeline
                    name = {"earlier": "sabre", "kept": "sabre kept"}.get(name, name)
                    sources[name] = sources.get(name, 0) + k

        for family in families:
            for n in sizes:
                qc = FAMILIES[family](n, random.Random(args.seed + n))
                ref, t_ref = timed(lambda: transpile(qc, coupling_map=cmap, basis_gates=BASIS, optimization_level=3,
                                                     seed_transpiler=args.seed))
                ours, t_ours = timed(lambda: ours_pm.run(qc, callback=count_sources))
                (oc, od), (rc, rd) = cx_figures(ours), cx_figures(ref)
                ratio = lambda a, b: f"{a / b:7.3f}" if b else "      -"
                print(f"{map_name:<14}{family:<12}{qc.num_qubits:>4} | {oc:>8}{rc:>8}{ratio(oc, rc)} | {od:>10}{rd:>8}"
                      f"{ratio(od, rd)} | {t_ours:>7.2f}{t_ref:>8.2f}{ratio(t_ours, t_ref)}", flush=True)
                for i, v in enumerate((oc, rc, od, rd, t_ours, t_ref)):
                    totals[i] += v
                for i, v in enumerate((oc, rc, od, rd)):
                    per_family.setdefault(family, [0, 0, 0, 0])[i] += v
                time_total[0] += t_ours
                time_total[1] += t_ref
                cases += 1
                wins += oc < rc and od < rd
        oc, rc, od, rd, to, tr = totals
        print(f"{map_name}: CX ours/qiskit {oc}/{rc} = {oc / max(rc, 1):.3f}; CX depth {od}/{rd} = "
              f"{od / max(rd, 1):.3f}; time {to:.1f}/{tr:.1f} s = {to / max(tr, 1e-9):.3f}; "
              f"fewer CXs and lower depth in {wins} of {cases} cases; routing won by "
              f"{', '.join(f'{k}: {v}' for k, v in sorted(sources.items())) or 'no segment routed'}\n", flush=True)
    print("all maps, ours/qiskit CX and CX depth per family: "
          + "; ".join(f"{family} {oc / max(rc, 1):.3f}/{od / max(rd, 1):.3f}"
                      for family, (oc, rc, od, rd) in per_family.items())
          + f"; time {time_total[0]:.1f}/{time_total[1]:.1f} s = {time_total[0] / max(time_total[1], 1e-9):.3f}")


if __name__ == "__main__":
    main()
