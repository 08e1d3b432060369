"""The native ordered map keeps Python dict semantics: insertion order, an
overwritten key keeps its place, numerically equal keys are one key."""
import random

import pytest

from tarvo import sparse_emit


def replay_dict(steps):
    d = {}
    for op, key, value in steps:
        if op == "set":
            d[key] = value
        else:
            del d[key]
    return list(d.items())


@pytest.mark.parametrize(
    "steps",
    [
        [("set", "b", 1), ("set", "a", 2), ("set", "b", 3)],
        [("set", 1, "int"), ("set", 1.0, "float"), ("set", True, "bool")],
        [("set", 0, "zero"), ("set", False, "false"), ("set", -0.0, "negzero")],
        [("set", (1, "a"), 1), ("set", (1.0, "a"), 2), ("set", (1, "b"), 3)],
        [("set", 2**70, "big"), ("set", float(2**70), "same"), ("set", 2**70 + 1, "other")],
        [("set", "x", 1), ("del", "x", None), ("set", "x", 2)],
    ],
)
def test_dict_semantics(steps):
    got = sparse_emit._ordered_map_replay(steps)
    assert got == replay_dict(steps)
    assert [type(k) for k, _ in got] == [type(k) for k, _ in replay_dict(steps)]


def test_large_random_workload_matches_dict():
    rng = random.Random(7)
    pool = [i for i in range(300)] + [float(i) for i in range(0, 300, 7)] + [f"k{i}" for i in range(200)] + [
        (i, f"t{i % 5}") for i in range(100)
    ]
    steps, mirror = [], {}
    for _ in range(20000):
        if mirror and rng.random() < 0.2:
            victim = rng.choice(list(mirror))
            steps.append(("del", victim, None))
            del mirror[victim]
        else:
            key, value = rng.choice(pool), rng.random()
            steps.append(("set", key, value))
            mirror[key] = value
        if len(steps) % 2000 == 0:
            assert sparse_emit._ordered_map_replay(steps) == replay_dict(steps)
    assert sparse_emit._ordered_map_replay(steps) == replay_dict(steps)


def test_unhashable_key_is_a_type_error():
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        sparse_emit._ordered_map_replay([("set", [1], 1)])


def test_missing_key_delete_is_a_key_error():
    with pytest.raises(KeyError):
        sparse_emit._ordered_map_replay([("set", "a", 1), ("del", "b", None)])
