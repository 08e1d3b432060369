float profit = 2;
dvar float+ x[1..2];
maximise prfit * x[1];
subject to { forall(i in 1..2 : i = 1) x[i] = 1; foral(i in 1..2) x[i] >= 0; }
