range R = ...;
int m = ...;
float d[R][1..m] = ...;
dvar float x[i in R][j in 1..m] in -d[i][j]..infinity;
dvar float y in -5..5;
minimize max(i in R) d[i][1] + sum(i in R, j in 1..m) (x[i][j] - -y) / 2;
constraints {
  forall(i in R) forall(j in 1..m: i != j) x[i][j] >= -1;
  y != 3;
}
%%
R = 1..2;
m = 3;
d = [[1 2 3] [4 5 6]];
