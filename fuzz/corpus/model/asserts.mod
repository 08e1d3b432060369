range I = 1..2;
float supply[I] = [5, 4];
tuple A { int i; int j; }
{A} As = {<1, 2>, <3, 4>};
assert forall(i in I) supply[i] >= 0;
assert enough: sum(i in I) supply[i] >= 6;
assert forall(<i, j> in As : i > 0) i < j;
dvar float+ ship[I];
minimize sum(i in I) ship[i];
