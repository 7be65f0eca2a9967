"""Time of the helpers' sign and phase bookkeeping next to Qiskit doing the same, in the same run.

After the engine, the Clifford and Pauli-network helpers need the Pauli layer that restores the
tableau's signs and, for Pauli networks, the global phase read from one amplitude on |0…0⟩. Both
run once per call on circuits of tens to hundreds of gates:

- sign layer: `_signed_tableau.pauli_layer` on the gate list, against Qiskit's
  ``Clifford(circuit).adjoint().compose(target)`` that gives the same layer;
- |0…0⟩ amplitudes: `_phases.zero_state_of` on the gate list, against Qiskit's ``Statevector``.

Random circuits of h, s, sx and cx on n qubits (cx on random pairs), fixed seed; microseconds per
call, best of five repeats.

    python3 bench/sign_phase_perf.py [--gates 100 300]
"""
import argparse
import random
import time

from qiskit import QuantumCircuit
from qiskit.quantum_info import Clifford, Statevector

from velkor_tandu_ai_local_transpiler import _phases
from velkor_tandu_ai_local_transpiler._signed_tableau import pauli_layer


def per_call(fn, calls=20, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best * 1e6


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--gates", type=int, nargs="+", default=[100, 300])
    ap.add_argument("--qubits", type=int, nargs="+", default=[4, 6, 9])
    args = ap.parse_args()
    draw = random.Random(7)
    print("| n | gates | sign layer: ours / Qiskit (us) | |0…0> state: ours / Qiskit (us) |")
    print("|---:|---:|---|---|")
    for n in args.qubits:
        for count in args.gates:
            gates = []
            for _ in range(count):
                name = draw.choice(["h", "s", "sx", "cx", "cx"])
                gates.append((name, tuple(draw.sample(range(n), 2)) if name == "cx" else (draw.randrange(n),)))
            circuit = QuantumCircuit(n)
            for name, qubits in gates:
                getattr(circuit, name)(*qubits)
            target = circuit.copy()
            target.x(0)
            target = Clifford(target)
            ours = per_call(lambda: pauli_layer(gates, target))
            theirs = per_call(lambda: Clifford(circuit).adjoint().compose(target))
            state = per_call(lambda: _phases.zero_state_of(gates, n))
            reference = per_call(lambda: Statevector(circuit))
            print(f"| {n} | {count} | {ours:.0f} / {theirs:.0f} | {state:.0f} / {reference:.0f} |", flush=True)


if __name__ == "__main__":
    main()
