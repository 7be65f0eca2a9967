"""Compile a large batch of circuits on a Ray or Dask cluster with our Qiskit pipeline.

Each worker process builds the pass manager once per chunk (it pickles, and the engines are
rebuilt in the worker on first use) and compiles its chunk; routing inside a worker uses one
thread per core. Neither Ray nor Dask is a dependency of the package: install the one you use.

    python3 examples/batch_ray_dask.py --backend ray  [--address auto]       # pip install ray
    python3 examples/batch_ray_dask.py --backend dask [--address tcp://...]  # pip install "dask[distributed]"
    python3 examples/batch_ray_dask.py --backend local                       # a process pool on this machine
"""
from __future__ import annotations

import argparse
import random
import time


def make_batch(count, n, seed):
    """QAOA-style circuits on random 3-regular graphs: a stand-in for the user's workload."""
    from qiskit import QuantumCircuit
    rng = random.Random(seed)
    batch = []
    for _ in range(count):
        while True:
            stubs = [v for v in range(n) for _ in range(3)]
            rng.shuffle(stubs)
            edges = {tuple(sorted(stubs[k:k + 2])) for k in range(0, len(stubs), 2)}
            if len(edges) == len(stubs) // 2 and all(a != b for a, b in edges):
                break
        qc = QuantumCircuit(n)
        qc.h(range(n))
        for a, b in sorted(edges):
            qc.rzz(rng.uniform(0, 3), a, b)
        qc.rx(0.3, range(n))
        batch.append(qc)
    return batch


def compile_chunk(circuits, seed):
    """Runs in the worker: one pass manager for the chunk, circuits compiled one after another."""
    from qiskit.transpiler import CouplingMap
    from velkor_tandu_ai_local_transpiler.qiskit_pipeline import policy_pass_manager
    pm = policy_pass_manager(3, coupling_map=CouplingMap.from_heavy_hex(5), basis_gates=["cx", "rz", "sx", "x"],
                             seed_transpiler=seed)
    return [pm.run(qc) for qc in circuits]


def chunks(items, size):
    return [items[k:k + size] for k in range(0, len(items), size)]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--backend", choices=["ray", "dask", "local"], default="local")
    ap.add_argument("--address", default=None, help="cluster address (Ray: 'auto' or ray://...; Dask: scheduler)")
    ap.add_argument("--circuits", type=int, default=16)
    ap.add_argument("--qubits", type=int, default=40)
    ap.add_argument("--chunk", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    batch = make_batch(args.circuits, args.qubits, args.seed)
    parts = chunks(batch, args.chunk)
    t0 = time.perf_counter()
    if args.backend == "ray":
        import ray
        ray.init(address=args.address)
        remote = ray.remote(compile_chunk)
        results = ray.get([remote.remote(part, args.seed) for part in parts])
    elif args.backend == "dask":
        from dask.distributed import Client
        client = Client(args.address) if args.address else Client()
        results = client.gather(client.map(compile_chunk, parts, [args.seed] * len(parts)))
    else:
        import concurrent.futures
        with concurrent.futures.ProcessPoolExecutor() as pool:
            results = list(pool.map(compile_chunk, parts, [args.seed] * len(parts)))
    compiled = [qc for part in results for qc in part]
    seconds = time.perf_counter() - t0
    cx = sum(qc.count_ops().get("cx", 0) for qc in compiled)
    print(f"{len(compiled)} circuits of {args.qubits} qubits compiled on {args.backend} in {seconds:.1f} s; "
          f"{cx} CXs in all ({cx / len(compiled):.0f} per circuit)")


if __name__ == "__main__":
    main()
