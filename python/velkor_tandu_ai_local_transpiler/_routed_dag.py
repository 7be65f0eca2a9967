"""The routed DAG and the circuit's cut into segments, for `qiskit_routing`.

`segments` cuts a circuit where per-qubit queues cannot keep the order of its instructions,
`Placement` builds the routed DAG while tracking where each input wire's state is, `append`
takes an instruction over onto other wires, and `unroute` undoes an earlier routing (its swaps
taken out) so that the circuit can be routed again.
"""
from __future__ import annotations

from qiskit.circuit import Qubit
from qiskit.circuit.library import SwapGate
from qiskit.dagcircuit import DAGCircuit, DAGOpNode
from qiskit.transpiler import Layout, TranspilerError

__all__ = ["segments", "routed_segments", "append", "Placement", "unroute"]


_STANDARD = hasattr(DAGOpNode, "is_standard_gate")


def segments(dag: DAGCircuit):
    """The circuit's instructions in order, cut where per-qubit queues cannot keep the order.

    Yields lists of nodes (a segment to route) and single nodes that are emitted as
    they stand between segments (barriers and instructions without qubits).
    """
    index = {q: i for i, q in enumerate(dag.qubits)}
    segment: list[DAGOpNode] = []
    touched: dict[object, list[frozenset[int]]] = {}  # classical wire -> qubit sets of segment nodes using it
    for node in dag.topological_op_nodes():
        qargs = node.qargs
        if node.name == "barrier" or not qargs:
            if segment:
                yield segment
            segment, touched = [], {}
            yield node
            continue
        if len(qargs) > 2:
            raise TranspilerError(f"PolicyRouting: '{node.name}' acts on {len(qargs)} qubits; "
                                  f"decompose instructions of more than two qubits before routing")
        segment.append(node)
        if _STANDARD and not node.cargs and node.is_standard_gate():
            continue  # no classical wire (a standard gate has no condition), and asking the DAG is slow
        wires = [w for _, _, w in dag.edges(node) if not isinstance(w, Qubit)]
        if not wires:
            continue
        qubits = frozenset(index[q] for q in qargs)
        if any(not (qubits & seen) for w in wires for seen in touched.get(w, ())):
            segment.pop()
            yield segment
            segment, touched = [node], {}
        for w in wires:
            touched.setdefault(w, []).append(qubits)
    if segment:
        yield segment


# Qiskit 2's DAG can take an instruction over with new qubits without building its Python gate object.
_KEEPS_PACKED = hasattr(DAGOpNode, "_to_circuit_instruction") and hasattr(DAGCircuit, "_apply_op_node_back")


def append(out: DAGCircuit, node: DAGOpNode, qargs: tuple) -> None:
    """Append `node`'s instruction to `out` on `qargs` (its classical wires unchanged)."""
    if _KEEPS_PACKED:
        try:
            copy = DAGOpNode.from_instruction(node._to_circuit_instruction().replace(qubits=qargs))
        except (AttributeError, TypeError):  # a Qiskit whose private helpers differ: the public way below
            copy = None
        if copy is not None:
            out._apply_op_node_back(copy, check=False)
            return
    out.apply_operation_back(node.op, qargs, node.cargs, check=False)


class Placement:
    """The output DAG being built and where each input wire's state is now."""

    def __init__(self, dag: DAGCircuit, out: DAGCircuit):
        self.index = {q: i for i, q in enumerate(dag.qubits)}
        self.out = out
        self.wires = out.qubits
        self.state = list(range(len(dag.qubits)))  # physical qubit -> input wire on it
        self.where = list(range(len(dag.qubits)))  # input wire -> physical qubit

    def place(self, node: DAGOpNode) -> None:
        """Append `node` on the physical qubits that hold its qubits now."""
        append(self.out, node, tuple(self.wires[self.where[self.index[q]]] for q in node.qargs))

    def swap(self, a: int, b: int) -> None:
        self.out.apply_operation_back(SwapGate(), (self.wires[a], self.wires[b]), (), check=False)
        self.state[a], self.state[b] = self.state[b], self.state[a]
        self.where[self.state[a]] = a
        self.where[self.state[b]] = b

    def relabel(self, state: list[int]) -> None:
        """Start from another placement (physical qubit -> input wire): the layout search's choice."""
        self.state = list(state)
        for p, q in enumerate(state):
            self.where[q] = p


def unroute(dag: DAGCircuit, final_layout: Layout, steps: list | None = None) -> DAGCircuit | None:
    """The circuit an earlier routing started from: every swap taken out and every other instruction put
    back on the wires its qubits started on. None unless the swaps' permutation is `final_layout`'s.

    `steps`, when given, receives the routing's two-qubit instructions as `two_qubit_steps` gives them."""
    out = dag.copy_empty_like()
    index = {q: i for i, q in enumerate(dag.qubits)}
    state = list(range(len(dag.qubits)))  # physical qubit -> wire its state started on
    for node in dag.topological_op_nodes():
        qargs = node.qargs
        if len(qargs) == 2 and node.name != "barrier":
            a, b = index[qargs[0]], index[qargs[1]]
            swap = node.name == "swap" and not node.cargs
            if steps is not None:
                steps.append((swap, a, b))
            if swap:
                state[a], state[b] = state[b], state[a]
                continue
        append(out, node, tuple(out.qubits[state[index[q]]] for q in qargs))
    for p, wire in enumerate(state):
        if final_layout[dag.qubits[wire]] != p:
            return None
    return out


def routed_segments(items: list) -> int:
    """How many of the segments (as `segments` gives them) hold a two-qubit gate."""
    return sum(1 for item in items
               if not isinstance(item, DAGOpNode) and any(len(node.qargs) == 2 for node in item))
