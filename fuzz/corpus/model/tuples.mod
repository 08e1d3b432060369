tuple Arc { key string src; key string dst; float cost; }
{Arc} Arcs = ...;
{string} Nodes = {"a", "b", "c"};
range Ids = 1..2;
Arc byId[Ids] = [<"a", "b", 1.5>, <"b", "c", 2>];
{Arc} Out[Nodes] = ...;
dvar boolean use[Arcs];
dexpr float total = sum(a in Arcs: a.cost > 1) a.cost * use[a];
minimize total + byId[1].cost;
subject to {
  forall(n in Nodes) sum(a in Out[n]) use[a] <= 1;
  use[<"a", "b", 1.5>] == 1 => use[<"b", "c", 2.0>] == 0;
}
%%
Arcs = {<"a", "b", 1.5>, <"b", "c", 2>};
Out = #["a": {<"a", "b", 1.5>}, "b": {<"b", "c", 2>}, "c": {}]#;
