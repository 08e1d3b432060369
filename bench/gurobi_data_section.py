"""Benchmark of the gurobipy data section: a two-dimensional parameter of
n x n entries over a set and a range, given as nested lists (the flattened
map), as a map of rows (the nested-data walk) and as a list of [key, row]
pairs (the two-dimensional pass). Reports seconds, script bytes and bytes
per entry for each, and the growth from n/2 to n (linear data gives about 4x
for twice the n). Run with
`PYTHONPATH=. .venv/bin/python bench/gurobi_data_section.py [--n 1000]`."""

import argparse
import time

from tarvo.mip_emit import GurobiCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def tree(n):
    return {
        "declarations": [
            {"type": "set_declaration", "name": "S"},
            {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(n)},
            {
                "type": "parameter_external_indexed",
                "name": "p",
                "dimensions": [
                    {"type": "named_set_dimension", "name": "S"},
                    {"type": "named_range_dimension", "name": "R", "start": num(1), "end": num(n)},
                ],
            },
        ],
        "objective": {"type": "minimize", "expression": num(0)},
        "constraints": [],
    }


def shapes(n):
    keys = [f"s{i}" for i in range(n)]
    rows = [[float(i * n + j) + 0.5 for j in range(n)] for i in range(n)]
    return {
        "nested lists": rows,
        "map of rows": dict(zip(keys, rows)),
        "key/row pairs": [[k, r] for k, r in zip(keys, rows)],
    }, keys


def measure(n, shape):
    data_shapes, keys = shapes(n)
    data = {"S": keys, "p": data_shapes[shape]}
    gen = GurobiCodeGenerator(tree(n), data)
    t0 = time.perf_counter()
    gen._generate_data_declarations(gen.data_dict)
    seconds = time.perf_counter() - t0
    size = sum(len(line) + 1 for line in gen.gurobi_code_lines)
    assert "p" in gen.dict_params
    return seconds, size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=1000)
    n = ap.parse_args().n
    print(f"data section, parameter of {n} x {n} = {n * n} entries")
    for shape in ("nested lists", "map of rows", "key/row pairs"):
        half_s, _ = measure(n // 2, shape)
        s, size = measure(n, shape)
        print(
            f"  {shape:14s} {s:7.3f} s  {size / 1e6:7.1f} MB  {size / (n * n):5.1f} bytes/entry  "
            f"{s / (n * n) * 1e9:6.0f} ns/entry  x{s / half_s:4.1f} from n/2"
        )


if __name__ == "__main__":
    main()
