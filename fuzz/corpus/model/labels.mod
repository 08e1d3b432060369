range I = 1..3;
dvar float+ x[I];
constraint cap[I];
constraint least[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) cap[i]: x[i] <= i;
  total: sum(i in I) x[i] <= 4;
  least = forall(i in I : i > 1) x[i] >= 0.5;
  upper: forall(i in I) x[i] <= 10;
}
