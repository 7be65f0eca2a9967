"""Per-trial routing cost in CPU time: CircuitRouting.route (runs = 1) against
SabreSwap (trials = 1) on the same circuits, same trivial layout; then the
cost of one more trial, (CPU at 8 runs/trials − CPU at 1) / 7, which leaves
out what each call pays once (converting the circuit in and out, building
its DAG) and so compares the searches themselves.

Wall-clock figures on a shared machine swing with other load; the CPU time a
call consumes (time.process_time, all threads of the process) does much less,
and the best of a few repeats removes most of what is left.  Circuits, maps and
the Sabre set-up come from bench/routing_vs_sabre.py.

    PYTHONPATH=build/dev/python python3 bench/routing_cpu_time.py [repeats]
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import routing_vs_sabre as rvs  # noqa: E402
from qiskit.converters import circuit_to_dag, dag_to_circuit  # noqa: E402
from qiskit.transpiler import CouplingMap  # noqa: E402
from qiskit.transpiler.passes import SabreSwap  # noqa: E402

from velkor_tandu_ai_local_transpiler import CircuitRouting  # noqa: E402


def cpu_best(fn, repeats):
    best, result = None, None
    for _ in range(repeats):
        t0 = time.process_time()
        result = fn()
        dt = time.process_time() - t0
        best = dt if best is None else min(best, dt)
    return result, best


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    maps = rvs.benchmark_maps(quick=False)
    router = CircuitRouting()
    print(f"{'map':<14}{'circuit':<14}{'gates':>7} | {'CPU s ours':>10}{'sabre':>8}{'ratio':>7} | "
          f"{'+CX ours':>9}{'sabre':>8}{'ratio':>7}")
    totals = [0.0, 0.0, 0, 0]
    for map_name, graph in maps.items():
        n, edges, dists = graph.num_qubits, list(graph.edges), graph.distances()
        cmap = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
        rng = random.Random(11)
        cases = [("random 10000", rvs.random_cnots(n, 10000, rng)), ("qft-like", rvs.qft_like(n))]
        for name, circuit in cases:
            base = rvs.cnot_count(circuit)
            (ops, _), ours = cpu_best(lambda: router.route(circuit, 1, edges, dists, {}, ["n_cnots", "layers"], n),
                                      repeats)
            dag = circuit_to_dag(rvs.to_qiskit(n, circuit))
            out, sabre = cpu_best(lambda: SabreSwap(cmap, heuristic="decay", trials=1, seed=7).run(dag), repeats)
            s_ops = rvs.qiskit_ops(dag_to_circuit(out))
            o_cx, s_cx = rvs.cnot_count(ops) - base, rvs.cnot_count(s_ops) - base
            print(f"{map_name:<14}{name:<14}{len(circuit):>7} | {ours:>10.3f}{sabre:>8.3f}{ours / sabre:>7.2f} | "
                  f"{o_cx:>9}{s_cx:>8}{o_cx / s_cx:>7.3f}", flush=True)
            totals = [totals[0] + ours, totals[1] + sabre, totals[2] + o_cx, totals[3] + s_cx]
    print(f"total: CPU ours/Sabre {totals[0]:.2f}/{totals[1]:.2f} s = {totals[0] / totals[1]:.2f}; "
          f"added CNOTs {totals[2]}/{totals[3]} = {totals[2] / totals[3]:.3f}")

    print(f"\none more trial, CPU s: (8 runs - 1 run) / 7")
    print(f"{'map':<14}{'circuit':<14}{'gates':>7} | {'ours':>8}{'sabre':>8}{'ratio':>7}")
    for map_name, graph in maps.items():
        n, edges, dists = graph.num_qubits, list(graph.edges), graph.distances()
        cmap = CouplingMap([list(e) for e in edges] + [[b, a] for a, b in edges])
        circuit = rvs.random_cnots(n, 10000, random.Random(11))
        dag = circuit_to_dag(rvs.to_qiskit(n, circuit))
        marginal = []
        for route_k in (lambda k: router.route(circuit, k, edges, dists, {}, ["n_cnots", "layers"], n),
                        lambda k: SabreSwap(cmap, heuristic="decay", trials=k, seed=7).run(dag)):
            _, one = cpu_best(lambda: route_k(1), repeats)
            _, eight = cpu_best(lambda: route_k(8), repeats)
            marginal.append((eight - one) / 7)
        print(f"{map_name:<14}{'random 10000':<14}{10000:>7} | {marginal[0]:>8.4f}{marginal[1]:>8.4f}"
              f"{marginal[0] / marginal[1]:>7.2f}", flush=True)


if __name__ == "__main__":
    main()
