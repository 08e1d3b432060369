{string} Cities = {"a", "b", "c"};
float dist[Cities][Cities] = [[0, 4, 2], [0, 0, 1], [0, 0, 0]];
tuple Arc { string from; string to; }
{Arc} Arcs = { <i, j> | i in Cities, j in Cities : dist[i][j] > 0 };
float cost[Arcs] = [ a : dist[a.from][a.to] | a in Arcs ];
int sq[1..3] = [ i * i | i in 1..3 ];
dvar float+ flow[Arcs];
minimize sum(a in Arcs) cost[a] * flow[a];
subject to { forall(k in { i * 2 | i in 1..3 }) sum(a in Arcs) flow[a] >= k; }
