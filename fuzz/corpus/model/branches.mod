range T = 1..4;
float demand[T] = [3, 0, 5, 2];
int overtime = 1;
dvar float+ make[T];
dvar float+ extra[T];
minimize sum(t in T) (make[t] + 3 * extra[t]);
subject to {
  forall(t in T) {
    if (demand[t] > 0) { make[t] + extra[t] >= demand[t]; }
    else { make[t] == 0; extra[t] == 0; }
    make[t] <= 4;
  }
  if (overtime == 0) forall(t in T) extra[t] == 0;
  else if (overtime > 9) forall(t in T) extra[t] <= 0.5;
}
