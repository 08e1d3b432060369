range I = 1..3;
range J = 1..2;
float base[I] = [1, 2, 3];
float cost[i in I][j in J] = base[i] * j + (i == j ? 10 : 0);
tuple Params { float budget; int most; }
Params p = #<most: 2, budget: 9>#;
dvar float+ x[I][J];
maximize sum(i in I, j in J) x[i][j];
subject to { sum(i in I, j in J) cost[i][j] * x[i][j] <= p.budget; }
