"""The native literal printer (src/common/pyrepr.cpp) against Python's own
repr() and str(), through the sparse_emit module's test hooks."""

import math
import random
import struct
import sys

import pytest

from tarvo import sparse_emit

literal_repr = sparse_emit._literal_repr
literal_str = sparse_emit._literal_str


def check(x):
    assert literal_repr(x) == repr(x)
    assert literal_str(x) == str(x)


FLOATS = [
    0.0, -0.0, 1.0, -1.0, 1.5, 0.1, 0.2, 0.3, 2 / 3, 100.0, 1e-05, 0.0001, 0.001,
    1e-4 * 0.999, 9.999e-5, 1e15, 1e16, 1e+16 * 0.99999, 1000000000000000.0,
    9999999999999998.0, 1e17, 1e22, 1e23, 2.0 ** 63, 2.0 ** 64, 123456789012345.67,
    123456789012345678.0, 1.7976931348623157e+308, 5e-324, 2.2250738585072014e-308,
    2.225073858507201e-308, -1.5e-7, 1.5e300, 1e-300, 12345.678, 0.000123,
    float("inf"), float("-inf"), float("nan"), -float("nan"), math.pi, -math.e,
    4.35, 0.1 + 0.2, 1 / 3, 1e100, 123e-20,
]

INTS = [
    0, 1, -1, 42, -42, 2 ** 31, -2 ** 31, 2 ** 63 - 1, -2 ** 63, 2 ** 63, -2 ** 63 - 1,
    2 ** 64, -2 ** 64, 10 ** 100, -10 ** 100, True, False,
]

TEXTS = [
    "", "a", "hello world", "'", '"', "it's", 'say "hi"', "both ' and \"",
    "'\"'\"", "\\", "back\\slash", "a\\'b", "\n", "\r", "\t", "line1\nline2\r\n\tx",
    "\x00", "\x01\x02\x1f", "\x7f", "\x1b[0m", " ", "~!@#$%^&*()_+{}|:<>?",
    "é", "café", "€", "price: 5€", "😀", "a😀b", "日本語", "é'\"\n\\",
    "é'", 'é"', "\x80", "\x9f", "\xa0", "\xad", "\u2028", "\u200b", "e\u0301",
    "\U0010ffff", "\ufeff", "ÿ\x00é", "x" * 1000, "'" * 50 + "é",
]

CONTAINERS = [
    [], (), {}, [1], (5,), (1, 2), [[]], [()], ((),), ((1,),), ([],), ({},),
    [1, 2.5, "x", None, True], (1, (2, (3, (4,)))), [[1, [2, [3, []]]]],
    {"a": 1}, {"a": [1, 2], "b": {"c": (3,)}}, {1: "a", "b": 2, (1, 2): None, 2.5: [1], None: {}, False: 0},
    {"it's": "say \"hi\"", "é": "€"}, [float("nan"), float("inf"), -0.0, 1e16],
    {(): [], "": ""}, [2 ** 63, -2 ** 63 - 1, 10 ** 30], ("a", ["b", ("c", {"d": ("e",)})]),
    [{"x": 1.0}, {"y": 1e-05}], {10 ** 20: 2 ** 70},
]


@pytest.mark.parametrize("x", FLOATS, ids=repr)
def test_floats(x):
    check(x)


@pytest.mark.parametrize("x", INTS, ids=repr)
def test_ints(x):
    check(x)


@pytest.mark.parametrize("x", TEXTS, ids=lambda t: repr(t)[:40])
def test_texts(x):
    check(x)


@pytest.mark.parametrize("x", CONTAINERS, ids=lambda c: repr(c)[:40])
def test_containers(x):
    check(x)


def test_none():
    check(None)


def test_str_of_text_is_unquoted():
    assert literal_str("it's") == "it's"
    assert literal_str("a\nb") == "a\nb"
    assert literal_str("é€😀") == "é€😀"
    assert literal_str(["a"]) == "['a']"


class _Thing:
    def __repr__(self):
        return "Thing<é>"

    def __str__(self):
        return "thing"


def test_opaque_objects_use_python_repr():
    t = _Thing()
    assert literal_repr(t) == "Thing<é>"
    assert literal_repr([t, (t,)]) == "[Thing<é>, (Thing<é>,)]"
    assert literal_repr({"k": t}) == "{'k': Thing<é>}"
    assert literal_repr(_Thing) == repr(_Thing)
    assert literal_str([t]) == "[Thing<é>]"


def _random_doubles(rng, n):
    out = []
    for _ in range(n):
        out.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0])
    for _ in range(n // 10):  # subnormals
        out.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(52) | (rng.getrandbits(1) << 63)))[0])
    for _ in range(n // 10):  # short decimal literals around the layout thresholds
        out.append(float(f"{rng.randint(1, 99999)}e{rng.randint(-25, 25)}"))
    for _ in range(n // 20):  # integral values around 1e16
        out.append(float(rng.randint(10 ** 14, 10 ** 18)))
    for _ in range(n // 20):  # ordinary magnitudes
        out.append(rng.uniform(-1e6, 1e6))
    return out


def test_random_doubles():
    rng = random.Random(20240611)
    values = _random_doubles(rng, 20000)
    bad = [(v, literal_repr(v)) for v in values if literal_repr(v) != repr(v)]
    assert not bad[:20], f"{len(bad)} mismatches"
    # And all at once, as one large list literal.
    assert literal_repr(values) == repr(values)
    assert literal_str(tuple(values)) == str(tuple(values))


def test_random_ints():
    rng = random.Random(7)
    values = []
    for _ in range(5000):
        bits = rng.choice([8, 31, 32, 53, 62, 63, 64, 65, 100, 300])
        v = rng.getrandbits(bits)
        values.append(-v if rng.random() < 0.5 else v)
    values += [2 ** 63 - 1, -2 ** 63, 2 ** 63, -2 ** 63 - 1, 0]
    bad = [v for v in values if literal_repr(v) != repr(v) or literal_str(v) != str(v)]
    assert not bad[:20], f"{len(bad)} mismatches"
    assert literal_repr(values) == repr(values)


_ALPHABET = (
    [chr(c) for c in range(0x00, 0x80)] * 3
    + list("éüßøñ€£¥©®°±µ¶·½¿ÀÆÇÐ×÷") + ["\x80", "\x85", "\x9f", "\xa0", "\xad"]
    + ["\u0301", "\u200b", "\u200d", "\u2028", "\u2029", "\u3000", "\ufeff", "\ufffd"]
    + ["日", "本", "語", "한", "ا", "ע", "😀", "🎉", "\U0001f1eb", "\U000e0001", "\U0010ffff"]
)


def test_random_texts():
    rng = random.Random(99)
    texts = []
    for _ in range(20000):
        n = rng.randint(0, 12)
        if rng.random() < 0.5:  # plain ASCII, printable mostly
            texts.append("".join(chr(rng.randint(0, 127)) for _ in range(n)))
        else:
            texts.append("".join(rng.choice(_ALPHABET) for _ in range(n)))
    bad = [t for t in texts if literal_repr(t) != repr(t) or literal_str(t) != t]
    assert not bad[:20], f"{len(bad)} mismatches"
    assert literal_repr(texts) == repr(texts)


def test_random_nested():
    rng = random.Random(5)

    def scalar():
        return rng.choice([
            None, True, False, rng.randint(-10 ** 6, 10 ** 6), rng.getrandbits(70),
            rng.uniform(-1e20, 1e20), 10.0 ** rng.randint(-8, 20),
            "".join(rng.choice(_ALPHABET) for _ in range(rng.randint(0, 5))),
        ])

    def key():
        return rng.choice([rng.randint(-100, 100), "k%d" % rng.randint(0, 50), rng.uniform(0, 1),
                           (rng.randint(0, 3), "t"), None])

    def build(depth):
        if depth == 0 or rng.random() < 0.3:
            return scalar()
        kind = rng.randint(0, 2)
        n = rng.randint(0, 4)
        if kind == 0:
            return [build(depth - 1) for _ in range(n)]
        if kind == 1:
            return tuple(build(depth - 1) for _ in range(n))
        return {key(): build(depth - 1) for _ in range(n)}

    for _ in range(2000):
        x = build(4)
        check(x)


def test_long_column_list():
    names = [f"col_{i}_'x'" if i % 7 == 0 else f"col_{i}" for i in range(50000)]
    assert literal_repr(names) == repr(names)
    assert literal_str(names) == str(names)


@pytest.mark.skipif(sys.float_repr_style != "short", reason="Python without shortest float repr")
def test_float_repr_style_is_short():
    assert literal_repr(0.1) == "0.1"
