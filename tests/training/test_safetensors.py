import struct

import numpy as np
import pytest

from conftest import REPO
from tools.training.trainkit import safetensors

COMMITTED = sorted((REPO / "models").rglob("*.safetensors"))


@pytest.mark.parametrize("path", COMMITTED, ids=lambda p: p.name)
def test_committed_files_read_and_write_back_byte_for_byte(path):
    # The writer is the one every pipeline exports with: it must produce the store's exact layout.
    blob = path.read_bytes()
    tensors = safetensors.from_bytes(blob)
    assert tensors and all(t.dtype == np.float32 for t in tensors.values())
    assert safetensors.to_bytes(tensors) == blob


def test_round_trip_keeps_order_shapes_values_and_pads_the_header(tmp_path):
    rng = np.random.default_rng(0)
    tensors = {"z.weight": rng.standard_normal((3, 5)).astype(np.float32), "a.bias": np.float32([-0.0, np.inf]),
               "scalar": np.float32(1.5).reshape(()), "empty": np.zeros((0, 4), np.float32)}
    path = tmp_path / "sub" / "m.safetensors"
    safetensors.write(path, tensors)
    blob = path.read_bytes()
    (n,) = struct.unpack("<Q", blob[:8])
    assert (8 + n) % 8 == 0 and blob[8 + n - 1:8 + n] in (b" ", b"}")
    back = safetensors.read(path)
    assert list(back) == list(tensors)
    for k, v in tensors.items():
        assert back[k].shape == v.shape and np.array_equal(back[k].view(np.uint32), v.view(np.uint32))
    assert not list(tmp_path.rglob("*.tmp"))


def test_float64_is_stored_as_float32_and_integers_are_refused():
    assert safetensors.from_bytes(safetensors.to_bytes({"x": np.array([0.1])}))["x"][0] == np.float32(0.1)
    with pytest.raises(TypeError):
        safetensors.to_bytes({"x": np.array([1, 2])})


def _file(header: bytes, data: bytes = b"") -> bytes:
    return struct.pack("<Q", len(header)) + header + data


@pytest.mark.parametrize("blob", [
    b"\x01\x00",                                                             # no header length
    struct.pack("<Q", 100) + b"{}",                                          # header past the end
    _file(b"{not json"),
    _file(b'{"x":{"dtype":"F16","shape":[1],"data_offsets":[0,2]}}', b"\0\0"),
    _file(b'{"x":{"dtype":"F32","shape":[2],"data_offsets":[0,4]}}', b"\0" * 8),  # range shorter than shape
    _file(b'{"x":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}}', b"\0" * 4),  # range past the data
], ids=["short", "header-past-end", "bad-json", "not-f32", "range-vs-shape", "range-past-data"])
def test_malformed_files_raise_value_error(blob):
    with pytest.raises(ValueError):
        safetensors.from_bytes(blob)
