"""The model tree says what each name stands for (`refers_to` on `name`,
`indexed_name` and `name_reference_index`), as the checks resolved it in
the scope where it is read."""
import pytest

from tarvo.tarvo_core import OPLCompiler

NAME_KINDS = ("name", "indexed_name", "name_reference_index")


def names_read(node, found):
    """(spelling, refers_to) of every name node under `node`, in tree order."""
    if isinstance(node, dict):
        if node.get("type") in NAME_KINDS:
            found.append((node.get("value", node.get("name")), node.get("refers_to")))
        for value in node.values():
            names_read(value, found)
    elif isinstance(node, list):
        for item in node:
            names_read(item, found)
    return found


def constraint_names(model):
    tree, _ = OPLCompiler().parse(model)
    return names_read(tree["constraints"], [])


HEAD = "range I = 1..2; int n = 2; float c[I] = [1, 2]; dvar float+ x[I]; dvar float y;"

# (constraints, what their names read as, in tree order)
CASES = [
    ("x[1] + y >= n;", [("x", "variable"), ("y", "variable"), ("n", "parameter")]),
    ("forall(i in I) x[i] >= c[i];",
     [("x", "variable"), ("i", "index"), ("c", "parameter"), ("i", "index")]),
    ("forall(i in I: i < n) y >= i;", [("i", "index"), ("n", "parameter"), ("y", "variable"), ("i", "index")]),
    ("sum(j in I) c[j] * x[j] <= n;",
     [("c", "parameter"), ("j", "index"), ("x", "variable"), ("j", "index"), ("n", "parameter")]),
    # an iterator is an index only inside its loop
    ("forall(i in I) x[i] <= sum(j in 1..i) c[j];",
     [("x", "variable"), ("i", "index"), ("i", "index"), ("c", "parameter"), ("j", "index")]),
]


@pytest.mark.parametrize("constraints, expected", CASES)
def test_every_name_says_what_it_stands_for(constraints, expected):
    assert constraint_names(f"{HEAD} minimize y; subject to {{ {constraints} }}") == expected


def test_the_indices_a_declaration_names_are_indices_in_its_expressions():
    tree, _ = OPLCompiler().parse(f"{HEAD} dexpr float e[i in I] = c[i] * x[i]; minimize y; subject to {{ }}")
    body = next(d for d in tree["declarations"] if d["name"] == "e")["expression"]
    assert names_read(body, []) == [("c", "parameter"), ("i", "index"), ("x", "variable"), ("i", "index")]

