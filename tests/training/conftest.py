"""Tests of the training library (tools/training/trainkit) and the pipelines built on it.

Run from the repository root so that `tools.training` imports as a package:
    python3 -m pytest tests/training
The export checks need the C++ tools policy_logits and routing_eval (tools/run_tests.sh builds them
and names them in $POLICY_LOGITS and $ROUTING_EVAL); without them those tests are skipped.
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
