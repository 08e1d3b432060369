{string} Nodes = {"s", "a", "t"};
tuple Arc { string from; string to; float len; }
{Arc} Arcs = {<"s", "a", 2>, <"a", "t", 1>};
dvar float+ use[Arcs];
dexpr float out[n in Nodes] = sum(<i, j, l> in Arcs : i == n) use[<i, j, l>];
minimize sum(<i, j, l> in Arcs) l * use[<i, j, l>];
subject to { forall(<i, j, l> in Arcs : l > 5) use[<i, j, l>] <= 0; out["s"] >= 1; }
