// Min-cost flow: ship every city's net supply along the arcs of positive
// distance, at most `capacity` units on an arc, at least total distance.
{string} Cities = ...;
float supply[Cities] = ...;        // net supply: demands are negative
float dist[Cities][Cities] = ...;  // 0 where there is no arc
float capacity = ...;

tuple Arc { string from; string to; }
{Arc} Arcs = { <i, j> | i in Cities, j in Cities : dist[i][j] > 0 };

assert balanced: sum(c in Cities) supply[c] == 0;

dvar float+ flow[Arcs];

minimize sum(<i, j> in Arcs) dist[i][j] * flow[<i, j>];

subject to {
  forall(<i, j> in Arcs)
    cap: flow[<i, j>] <= capacity;
  forall(c in Cities)
    balance: sum(<i, j> in Arcs : i == c) flow[<i, j>] - sum(<i, j> in Arcs : j == c) flow[<i, j>] == supply[c];
}

// Reporting after the solve: skipped by tarvo with a notice.
{Arc} used = { a | a in Arcs : flow[a] > 0 };
execute REPORT {
  for (var a in used) writeln(a.from, " -> ", a.to, ": ", flow[a]);
}
