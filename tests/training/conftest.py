"""Tests of the training library (tools/training/trainkit) and the pipelines built on it.

Run from the repository root so that `tools.training` imports as a package:
    python3 -m pytest tests/training
The export checks and the permutation evaluation need the C++ tools policy_logits, routing_eval and
perm_eval (tools/run_tests.sh builds them and names them in $POLICY_LOGITS, $ROUTING_EVAL and
$PERM_EVAL); without them those tests are skipped.
"""
from pathlib import Path

import pytest

from tools.training.trainkit.tools import find_tool

REPO = Path(__file__).resolve().parents[2]


def tool_or_skip(name: str, env: str) -> Path:
    try:
        return find_tool(name, env)
    except FileNotFoundError as e:
        pytest.skip(str(e))


@pytest.fixture
def policy_logits(monkeypatch):
    path = tool_or_skip("policy_logits", "POLICY_LOGITS")
    monkeypatch.setenv("POLICY_LOGITS", str(path))
    return path


@pytest.fixture
def routing_eval(monkeypatch):
    path = tool_or_skip("routing_eval", "ROUTING_EVAL")
    monkeypatch.setenv("ROUTING_EVAL", str(path))
    return path


@pytest.fixture
def perm_eval(monkeypatch):
    path = tool_or_skip("perm_eval", "PERM_EVAL")
    monkeypatch.setenv("PERM_EVAL", str(path))
    return path
