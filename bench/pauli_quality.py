"""Quality of the Pauli-network policies against Qiskit's and pytket's Pauli-network synthesis, routed.

    PYTHONPATH=build/<name>/python python3 bench/pauli_quality.py [--instances 5] [--models pauli_network_4q_L_4]
        [--rotations 4 8 16 32] [--cliffords random identity] [--num-runs 1 16] [--json out.json]

An instance on n qubits is a Clifford C and m rotations exp(-i theta_k P_k / 2), the operator

    V = C . R_{m-1} ... R_1 . R_0        (rotation 0 acts first, C last)

which is what the module synthesizes from the tableau of C^-1 (its columns are the Paulis that C
takes to X_0 ... X_{n-1}, Z_0 ... Z_{n-1}) and the labels P_k: its gates, read in order with the
rotation gates placed where they are emitted, are V up to a layer of Pauli gates, which the
benchmark appends (one-qubit gates, no cx). Rotations that anticommute keep their order; the
others may move. For every model named, its tree, every m of --rotations and both kinds of C
(a fixed-seed uniform random Clifford, and the identity), `instances` instances, each with m
uniformly drawn non-identity Paulis, random signs (-P_k with theta_k is given to the classical
methods as P_k with -theta_k) and angles uniform in [-pi, pi). Side by side in one run:

- the policy: the module's `run` with each --num-runs value (by default 1 and the model's number
  in pauli.RECOMMENDED_RUNS when the package has that table, else 16), the module's cx(a, b) as
  the CNOT with control b and target a, its rotation gates as rx / ry / rz by the signed angle;
- the package's helper `pauli.synthesize_pauli_network` at its defaults, on its own engines (their
  step limit follows the network's size): the recommended runs (then other one-qubit frames if
  none finished), the one-qubit rotations that can come first applied before the engine's
  circuit, its cx gates rewritten locally, its circuit checked like every other (what a caller of
  the package gets), and the same without the rewrite;
- Qiskit's `synth_pauli_network_rustiq` and `synth_pauli_network_mcts` with the order of
  anticommuting rotations kept (preserve_order) and the final Clifford left out (upto_clifford):
  their circuit is D . R for a Clifford D (its gates without the rotations), and
  `synth_clifford_greedy` of C . D^-1 is appended;
- pytket's `GreedyPauliSimp` on the rotations as Pauli gadgets followed by the gates of C, read
  back through OpenQASM 2 (pytket is a benchmark-only dependency, `pip install pytket`; without
  it a row says so);

each classical circuit routed onto the tree by `transpile` at optimization level 3 with the
trivial initial layout, and the output permutation undone by swaps on the tree (as in
clifford_quality.py; every swap counts as three cx).

A result counts only if every two-qubit gate sits on a tree edge and its unitary equals V up to a
global phase. Printed per model as a markdown table: success rate, mean and worst cx count and
cx depth, and wall time per instance (synthesis, conversion and routing; not the check); then a
summary against the goal (the package helper's row: every instance solved, mean cx at least 30%
below the best routed classical method's, at no more wall time). The module seeds its random
choices from the system, so the policy's figures vary a little from run to run.
"""
from __future__ import annotations

import argparse
import importlib.util
import json
import math
import sys
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from velkor_tandu_ai_local_transpiler import clifford as cl  # noqa: E402
from velkor_tandu_ai_local_transpiler import pauli  # noqa: E402
from clifford_quality import cx_metrics, on_edges, routed  # noqa: E402

CLIFFORD_KINDS = ("random", "identity")
GOAL_RATIO = 0.7  # the policy's mean cx at most this share of the best routed classical method's
DEFAULT_RUNS = 16


class Instance:
    """One Pauli network: the final Clifford, the module's labels and the angles, and V."""

    def __init__(self, n: int, m: int, kind: str, seed: int, index: int):
        from qiskit import QuantumCircuit
        from qiskit.quantum_info import Clifford, Operator, Pauli, random_clifford

        rng = np.random.default_rng([seed, n, m, CLIFFORD_KINDS.index(kind), index])
        self.n = n
        self.clifford = random_clifford(n, seed=rng) if kind == "random" else Clifford(QuantumCircuit(n))
        self.paulis, self.labels, self.angles = [], [], []
        for _ in range(m):
            code = int(rng.integers(1, 4 ** n))
            letters = "".join("IXYZ"[code >> 2 * (n - 1 - i) & 3] for i in range(n))  # last letter is qubit 0
            sign = int(rng.choice([1, -1]))
            theta = float(rng.uniform(-math.pi, math.pi))
            self.paulis.append(letters)
            self.labels.append(("-" if sign < 0 else "") + letters)
            self.angles.append(theta)  # the angle of labels[k]
        v = np.eye(2 ** n, dtype=complex)
        for letters, label, theta in zip(self.paulis, self.labels, self.angles):
            phi = self.signed_angle(label, theta)
            v = (math.cos(phi / 2) * np.eye(2 ** n) - 1j * math.sin(phi / 2) * Pauli(letters).to_matrix()) @ v
        self.target = Operator(Operator(self.clifford.to_circuit()).data @ v)

    @staticmethod
    def signed_angle(label: str, theta: float) -> float:
        return -theta if label.startswith("-") else theta

    def tableau(self) -> bytes:
        """The module's tableau: column c is the image of generator c under C^-1, row k its X
        bit and row n + k its Z bit on qubit k."""
        return bytes(self.clifford.adjoint().symplectic_matrix.T.astype(np.uint8).ravel())

    def rotations(self) -> list[tuple[str, float]]:
        """(Pauli without sign, angle) of every rotation, in order."""
        return [(letters, self.signed_angle(label, theta))
                for letters, label, theta in zip(self.paulis, self.labels, self.angles)]

    def equals(self, circuit) -> bool:
        from qiskit.quantum_info import Operator

        return Operator(circuit).equiv(self.target)


# ---------------------------------------------------------------------------
# The methods: each returns a circuit on the tree's qubits, or None.


def policy_circuit(gates, instance: Instance):
    """The module's gates as a Qiskit circuit, with the Pauli layer that makes it V."""
    from qiskit import QuantumCircuit

    n = instance.n
    circuit, clifford_part = QuantumCircuit(n), QuantumCircuit(n)
    for name, (q0, q1), (rotation, sign) in gates:
        if name == "cx":
            # The module's cx(a, b) turns x_a into x_a + x_b: the CNOT with control b, target a.
            circuit.cx(q1, q0)
            clifford_part.cx(q1, q0)
        elif name in ("h", "s", "sx"):
            getattr(circuit, name)(q0)
            getattr(clifford_part, name)(q0)
        elif name in ("rx", "ry", "rz"):
            getattr(circuit, name)(sign * instance.angles[rotation], q0)
        else:
            raise ValueError(f"not a Pauli-network synthesis gate: {name!r}")
    for name, q in cl.pauli_correction(instance.clifford, clifford_part):
        getattr(circuit, name)(q)
    return circuit


def helper_tally(suite: list[Instance], name: str, edges, rewrite: bool = True) -> "Tally":
    """What a caller of the package gets: `pauli.synthesize_pauli_network` at its defaults (the
    recommended runs, other one-qubit frames when none finishes; leading one-qubit rotations before
    the engine's circuit; the local rewrite of its cx gates, unless `rewrite` is false), on the
    helper's own engines, whose step limit follows the network's size. Those engines are built on
    first use and kept, as for any caller; one untimed pass over the suite builds them, so that the
    timings are those of the calls."""
    tally = Tally("policy, package helper" if rewrite else "policy, package helper, no rewrite")
    for timed in (False, True):
        for instance in suite:
            t0 = time.perf_counter()
            try:
                circuit = pauli.synthesize_pauli_network(list(zip(instance.labels, instance.angles)), name,
                                                         instance.clifford, rewrite=rewrite)
            except RuntimeError:  # no attempt finished, in no frame
                circuit = None
            if timed:
                tally.add(circuit, instance, edges, time.perf_counter() - t0)
    return tally


def sparse_network(instance: Instance) -> list:
    """The rotations in Qiskit's sparse form: (letters, qubits, angle), letter i on qubits[i]."""
    out = []
    for letters, angle in instance.rotations():
        qubits = [q for q in range(instance.n) if letters[instance.n - 1 - q] != "I"]
        out.append(("".join(letters[instance.n - 1 - q] for q in qubits), qubits, angle))
    return out


def with_final_clifford(circuit, instance: Instance):
    """`circuit` (D . R for a Clifford D made of its non-rotation gates) followed by Qiskit's
    greedy synthesis of C . D^-1."""
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import Clifford
    from qiskit.synthesis import synth_clifford_greedy

    clifford_part = QuantumCircuit(instance.n)
    for inst in circuit.data:
        if inst.operation.name not in ("rx", "ry", "rz"):
            clifford_part.append(inst)
    rest = Clifford(clifford_part).adjoint().compose(instance.clifford)
    return circuit.compose(synth_clifford_greedy(rest))


def qiskit_network(synth):
    def make(instance: Instance):
        circuit = synth(instance.n, sparse_network(instance), preserve_order=True, upto_clifford=True)
        return with_final_clifford(circuit, instance)
    return make


PYTKET_GATES = {"h": "H", "s": "S", "sdg": "Sdg", "x": "X", "y": "Y", "z": "Z", "sx": "SX", "sxdg": "SXdg",
                "cx": "CX", "cz": "CZ", "cy": "CY", "swap": "SWAP"}


def pytket_circuit(instance: Instance):
    """pytket's GreedyPauliSimp of the rotations as gadgets followed by the gates of C, as a
    Qiskit circuit (through OpenQASM 2)."""
    from pytket import Circuit, OpType
    from pytket.circuit import PauliExpBox
    from pytket.passes import AutoRebase, GreedyPauliSimp
    from pytket.pauli import Pauli
    from pytket.qasm import circuit_to_qasm_str
    from qiskit import qasm2

    n = instance.n
    circuit = Circuit(n)
    for letters, angle in instance.rotations():
        qubits = [q for q in range(n) if letters[n - 1 - q] != "I"]
        # A box with t half-turns is exp(-i pi t P / 2).
        box = PauliExpBox([getattr(Pauli, letters[n - 1 - q]) for q in qubits], angle / math.pi)
        circuit.add_pauliexpbox(box, qubits)
    clifford = instance.clifford.to_circuit()
    for inst in clifford.data:
        circuit.add_gate(getattr(OpType, PYTKET_GATES[inst.operation.name]),
                         [clifford.find_bit(q).index for q in inst.qubits])
    GreedyPauliSimp().apply(circuit)
    circuit.replace_implicit_wire_swaps()
    AutoRebase({OpType.CX, OpType.Rz, OpType.Rx}).apply(circuit)
    return qasm2.loads(circuit_to_qasm_str(circuit))


def pytket_available() -> bool:
    return importlib.util.find_spec("pytket") is not None


# ---------------------------------------------------------------------------


class Tally:
    """One method's results on one set of instances."""

    def __init__(self, name: str):
        self.name, self.cx, self.depth, self.seconds, self.failed, self.total = name, [], [], 0.0, 0, 0

    def add(self, circuit, instance: Instance, edges, seconds: float) -> None:
        self.seconds += seconds
        self.total += 1
        if circuit is None or not on_edges(circuit, edges) or not instance.equals(circuit):
            self.failed += 1
            return
        count, depth = cx_metrics(circuit)
        self.cx.append(count)
        self.depth.append(depth)

    def row(self) -> dict:
        cx, depth = np.array(self.cx), np.array(self.depth)
        if not self.total:  # a method that did not run
            return {"method": self.name, "success": None, "mean_cx": None, "worst_cx": None,
                    "mean_cx_depth": None, "worst_cx_depth": None, "ms_per_instance": None}
        return {"method": self.name, "success": len(cx) / self.total,
                "mean_cx": float(cx.mean()) if cx.size else None, "worst_cx": int(cx.max()) if cx.size else None,
                "mean_cx_depth": float(depth.mean()) if depth.size else None,
                "worst_cx_depth": int(depth.max()) if depth.size else None,
                "ms_per_instance": 1000 * self.seconds / self.total}


def fmt(value, pattern: str) -> str:
    return "-" if value is None else format(value, pattern)


def print_rows(title: str, rows: list[dict]) -> None:
    print(f"\n### {title}\n")
    print("| Clifford | m | method | success | mean cx | worst cx | mean cx depth | worst cx depth | ms/instance |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(f"| {r['clifford']} | {r['m']} | {r['method']} | {fmt(r['success'], '.0%')} | {fmt(r['mean_cx'], '.1f')} "
              f"| {fmt(r['worst_cx'], 'd')} | {fmt(r['mean_cx_depth'], '.1f')} | {fmt(r['worst_cx_depth'], 'd')} "
              f"| {fmt(r['ms_per_instance'], '.1f')} |")


def summary(report: dict) -> None:
    """Per model, kind and m: the best routed classical method against the policy's best row."""
    print("\n### Against the goal (policy mean cx at most 70% of the best routed classical method's, "
          "at no more time)\n")
    print("| model | Clifford | m | best classical | its mean cx | goal cx | its ms | policy | success "
          "| mean cx | ms | met |")
    print("|---|---|---:|---|---:|---:|---:|---|---:|---:|---:|---|")
    for name, rows in report.items():
        groups = sorted({(r["clifford"], r["m"]) for r in rows}, key=lambda g: (CLIFFORD_KINDS.index(g[0]), g[1]))
        for kind, m in groups:
            group = [r for r in rows if (r["clifford"], r["m"]) == (kind, m)]
            classical = [r for r in group if not r["method"].startswith("policy") and r["mean_cx"] is not None
                         and r["success"] == 1.0]
            policies = [r for r in group if r["method"].startswith("policy")]
            if not classical or not policies:
                continue
            best = min(classical, key=lambda r: r["mean_cx"])
            # The package helper's row (what callers get), else the engine's row with the most runs.
            policy = policies[-1]
            met = (policy["success"] == 1.0 and policy["mean_cx"] is not None
                   and policy["mean_cx"] <= GOAL_RATIO * best["mean_cx"]
                   and policy["ms_per_instance"] <= best["ms_per_instance"])
            print(f"| {name} | {kind} | {m} | {best['method']} | {best['mean_cx']:.1f} "
                  f"| {GOAL_RATIO * best['mean_cx']:.1f} | {best['ms_per_instance']:.1f} | {policy['method']} "
                  f"| {policy['success']:.0%} | {fmt(policy['mean_cx'], '.1f')} | {policy['ms_per_instance']:.1f} "
                  f"| {'yes' if met else 'no'} |")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--instances", type=int, default=5, help="instances per model, kind of Clifford and m")
    ap.add_argument("--seed", type=int, default=2025)
    ap.add_argument("--models", nargs="+", default=pauli.model_names())
    ap.add_argument("--rotations", type=int, nargs="+", default=[4, 8, 16, 32], help="values of m")
    ap.add_argument("--cliffords", nargs="+", choices=CLIFFORD_KINDS, default=list(CLIFFORD_KINDS))
    ap.add_argument("--num-runs", type=int, nargs="+",
                    help="num_runs values for the policy (default: 1 and the recommended number)")
    ap.add_argument("--json", type=Path, help="also write the rows here")
    args = ap.parse_args()

    from qiskit.synthesis import synth_pauli_network_mcts, synth_pauli_network_rustiq

    recommended = getattr(pauli, "RECOMMENDED_RUNS", {})
    classical = [("rustiq + greedy, routed", qiskit_network(synth_pauli_network_rustiq)),
                 ("mcts + greedy, routed", qiskit_network(synth_pauli_network_mcts))]
    have_pytket = pytket_available()
    import qiskit
    versions = f"qiskit {qiskit.__version__}"
    if have_pytket:
        import pytket
        classical.append(("pytket GreedyPauliSimp, routed", pytket_circuit))
        versions += f", pytket {pytket.__version__}"
    else:
        versions += "; pytket is not installed (pip install pytket): no GreedyPauliSimp rows"
    print(f"Pauli networks: final Clifford {' / '.join(args.cliffords)}, m in {args.rotations}; {versions}")

    # The first call of each method loads its libraries; keep that out of the timings.
    warm_up = Instance(4, 3, "random", args.seed, 0)
    for _, make in classical:
        routed(make(warm_up), pauli.coupling_graph(pauli.model_names()[0]), seed=args.seed)

    report = {}
    for name in args.models:
        graph = pauli.coupling_graph(name)
        n, edges = graph.num_qubits, graph.edge_set()
        synthesis = pauli.pauli_synthesis([name])
        runs = sorted(set(args.num_runs or [1, recommended.get(name, DEFAULT_RUNS)]))
        rows = []
        for kind in args.cliffords:
            for m in args.rotations:
                suite = [Instance(n, m, kind, args.seed, k) for k in range(args.instances)]
                tallies = []
                for r in runs:
                    tally = Tally(f"policy, num_runs={r}")
                    for instance in suite:
                        t0 = time.perf_counter()
                        try:
                            gates = synthesis.run(name, r, instance.tableau(), instance.labels)
                            circuit = policy_circuit(gates, instance)
                        except RuntimeError:  # no attempt finished
                            circuit = None
                        except ValueError:  # its Clifford part is not C up to Pauli gates: counted as failed
                            circuit = None
                        tally.add(circuit, instance, edges, time.perf_counter() - t0)
                    tallies.append(tally)
                tallies.append(helper_tally(suite, name, edges, rewrite=False))
                tallies.append(helper_tally(suite, name, edges))  # last: the row the summary reads
                for label, make in classical:
                    tally = Tally(label)
                    for k, instance in enumerate(suite):
                        t0 = time.perf_counter()
                        try:
                            circuit = routed(make(instance), graph, seed=args.seed + k)
                        except Exception as error:  # a method that breaks on an instance fails it
                            print(f"{label} on {name}, {kind} Clifford, m = {m}, instance {k}: {error!r}",
                                  file=sys.stderr)
                            circuit = None
                        tally.add(circuit, instance, edges, time.perf_counter() - t0)
                    tallies.append(tally)
                if not have_pytket:
                    tallies.append(Tally("pytket GreedyPauliSimp: not installed"))
                rows += [{"clifford": kind, "m": m, **t.row()} for t in tallies]
        report[name] = rows
        advice = (f"recommended num_runs {recommended[name]}" if name in recommended
                  else "no recommended num_runs: untrained")
        print_rows(f"{name} ({graph.name}, {n} qubits; {advice}), {args.instances} instances per row, "
                   f"seed {args.seed}", rows)
        sys.stdout.flush()
    summary(report)
    if args.json:
        args.json.write_text(json.dumps(report, indent=1) + "\n")


if __name__ == "__main__":
    main()
