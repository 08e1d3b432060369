range I = 1..3;
float a[I] = [1, 2, 3];
dvar float+ x[I];
minimize max(i in I : a[i] > 0) (a[i] * x[i]);
subject to { sum(i in I) x[i] == 11; }
