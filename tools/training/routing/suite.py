"""Coupling maps and circuit families used to train and check the swap policy.

Circuits are lists of (q0, q1) two-qubit gates on logical qubits; the router
starts from the trivial layout, so logical qubit i starts on physical qubit i.
"""

from __future__ import annotations

import random

from velkor_tandu_ai_local_transpiler import coupling_maps as cm


def undirected(g: cm.CouplingGraph):
    """(num_qubits, edges) with the edges in increasing order, as the suites list them."""
    return g.num_qubits, sorted(g.edge_set())


def grid(rows: int, cols: int):
    g = cm.grid(rows, cols)
    return g.num_qubits, list(g.edges)


def standard_maps():
    """name -> (num_qubits, undirected edge list)."""
    return {"heavy_hex_27": (27, list(cm.heavy_hex_27().edges)), "heavy_hex_115": undirected(cm.heavy_hex(7)),
            "grid_8x8": grid(8, 8)}


def random_cnots(n: int, gates: int, rng: random.Random):
    out = []
    for _ in range(gates):
        a, b = rng.sample(range(n), 2)
        out.append((a, b))
    return out


def qft_like(n: int):
    """Every pair interacts once, in the order of a textbook QFT."""
    return [(j, i) for i in range(n) for j in range(i + 1, n)]


def random_regular_graph(n: int, degree: int, rng: random.Random):
    """Edges of a random simple degree-regular graph (pairing model with restarts)."""
    assert n * degree % 2 == 0
    while True:
        stubs = [v for v in range(n) for _ in range(degree)]
        rng.shuffle(stubs)
        edges = set()
        ok = True
        for k in range(0, len(stubs), 2):
            a, b = stubs[k], stubs[k + 1]
            e = (min(a, b), max(a, b))
            if a == b or e in edges:
                ok = False
                break
            edges.add(e)
        if ok:
            return sorted(edges)


def qaoa_layers(n: int, layers: int, rng: random.Random):
    """Cost layers of a QAOA circuit on a random 3-regular graph (n even)."""
    graph = random_regular_graph(n, 3, rng)
    out = []
    for _ in range(layers):
        order = graph[:]
        rng.shuffle(order)
        out.extend(order)
    return out


def write_suite(path, maps, circuits):
    """maps: list of (n, edges); circuits: list of (map_index, gates)."""
    with open(path, "w") as f:
        f.write(f"maps {len(maps)}\n")
        for n, edges in maps:
            f.write(f"{n} {len(edges)} " + " ".join(f"{a} {b}" for a, b in edges) + "\n")
        f.write(f"circuits {len(circuits)}\n")
        for m, gates in circuits:
            f.write(f"{m} {len(gates)} " + " ".join(f"{a} {b}" for a, b in gates) + "\n")


def training_suite(seed: int, scale: float = 1.0):
    """A mixed set of circuits over the three standard maps plus a few others."""
    rng = random.Random(seed)
    named = standard_maps()
    maps = [named["heavy_hex_27"], named["heavy_hex_115"], named["grid_8x8"], grid(5, 5)]
    circuits = []
    for mi, (n, _) in enumerate(maps):
        size = int(300 * scale) if n > 64 else int(500 * scale)
        circuits.append((mi, random_cnots(n, size, rng)))
        circuits.append((mi, random_cnots(n, size, rng)))
        qaoa_n = n if n % 2 == 0 else n - 1
        circuits.append((mi, qaoa_layers(qaoa_n, 2, rng)))
        if n <= 64:
            circuits.append((mi, qft_like(n)))
    return maps, circuits
