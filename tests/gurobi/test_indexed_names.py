"""Indexed names and tuple fields in gurobipy scripts, solved for real: data
maps keyed by one-element tuples or by the element, names over a set of
tuples indexed by an element of an array of tuples, and fields of loop
variables whose tuple type only the set they run over tells."""
import pytest

from support.gurobi_scripts import run, script_of, solve
from tarvo.mip_emit import GurobiCodeGenerator
from tarvo.tarvo_core import OPLCompiler


@pytest.mark.parametrize("values", [
    {("a",): 1.0, ("b",): 2.0},
    {"a": 1.0, "b": 2.0},
    [1.0, 2.0],
])
def test_data_over_a_set_read_in_every_shape_of_its_map(values):
    model = ('{string} Cities = {"a", "b"}; float p[Cities] = ...; dvar float x[Cities];'
             "minimize sum(c in Cities) x[c]; subject to { forall(c in Cities) x[c] >= p[c]; }")
    ast, data = OPLCompiler().parse(model, "p = [1, 2];")
    data["p"] = values
    out, _ = run(GurobiCodeGenerator(ast, data).generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {"x[a]": 1.0, "x[b]": 2.0}


def test_an_element_of_an_array_of_tuples_indexes_a_name_over_the_set():
    # the array holds its tuples as maps of fields, the set as tuples
    out = solve("tuple Arc {int i; int j;} {Arc} Arcs = {<1,2>,<2,3>}; range K = 1..2;"
                "Arc sel[K] = [<2,3>,<1,2>]; float cost[Arcs] = [3, 4]; dvar float x[Arcs] in 0..10;"
                "minimize sum(a in Arcs) x[a]; subject to { forall(k in K) x[sel[k]] >= cost[sel[k]] * k; }")
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {"x[1,2]": 6.0, "x[2,3]": 4.0}


ROUTES = ("tuple Arc {int i; int j;} tuple Route {string s; int j; int i;}"
          '{Arc} Arcs = {<1,2>,<2,3>}; {Route} Routes = {<"a",5,1>, <"b",3,2>};'
          "dvar float x[Arcs] in 0..10; minimize sum(a in Arcs) x[a];"
          "subject to { forall(r in Routes) sum(a in Arcs: a.i == r.i) x[a] >= r.j; }")


def without_tuple_types(node):
    if isinstance(node, dict):
        return {k: without_tuple_types(v) for k, v in node.items() if k != "sem_type"}
    if isinstance(node, list):
        return [without_tuple_types(v) for v in node]
    return node


def test_a_field_of_a_loop_variable_takes_the_type_of_the_set_it_runs_over():
    ast, data = OPLCompiler().parse(ROUTES, None)
    # Without the types the compiler notes, Route's field i is the third.
    out, _ = run(GurobiCodeGenerator(without_tuple_types(ast), data).generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {"x[1,2]": 5.0, "x[2,3]": 3.0}

    g = GurobiCodeGenerator(without_tuple_types(ast), data)
    g.generate_code()
    field = {"type": "field_access", "base": {"type": "name", "value": "r"}, "field": "i"}
    g._active_iterator_ranges = {"r": "Routes"}
    assert g._expr_field_access(field, {"r": "r"}, False) == "(r['i'] if isinstance(r, dict) else r[2])"
    g._active_iterator_ranges = {"r": "Arcs"}
    assert g._expr_field_access(field, {"r": "r"}, False) == "(r['i'] if isinstance(r, dict) else r[0])"
    # over a set the trackers do not name, the sets' types disagree: by name
    g._active_iterator_ranges = {"r": "Elsewhere"}
    assert g._expr_field_access(field, {"r": "r"}, False) == "r['i']"


def test_list_positions_subtract_the_declared_start():
    model = ("int n = 0; range R = n..2; float p[R] = [1, 2, 3]; float q[5..7] = [1, 2, 3];"
             "dvar float x; maximize x; subject to { forall(i in 5..7) x <= 10 * p[i-5] + q[i]; }")
    script = script_of(model)
    assert "p[_tarvo_position((i - 5), (n))]" in script and "q[_tarvo_position(i, 5)]" in script
    assert solve(model)["objective_value"] == 11.0
