range I = 1..3;
float c[I] = [3, 1, 2];
execute SETTINGS { cplex.tilim = 60; }
dvar float+ x[I];
minimize sum(i in I) c[i] * x[i];
subject to { sum(i in I) x[i] >= 2; forall(i in I) x[i] <= 1; }
float total = sum(i in I) c[i] * x[i];
{int} used = { i | i in I : x[i] > 0.5 };
execute REPORT { for (var i in used) writeln('x[', i, "] = ", x[i]); /* } */ }
