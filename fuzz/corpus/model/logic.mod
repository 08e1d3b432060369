/* knapsack with side conditions */
int n = 6;
range Items = 1..n;
float w[Items] = [11, 15, 20, 35, 10, 33];
float p[Items] = ...;
int cap = ...;
dvar boolean take[i in Items];
dvar int+ k in 0..maxint;
dexpr float weight[i in Items] = w[i] * take[i];
maximize sum(i in Items) p[i] * take[i] - 0.5 * k;
subject to {
  capacity: sum(i in Items) weight[i] <= cap;
  forall(i in Items, j in i+1..n : w[i] + w[j] > cap) !(take[i] && take[j]);
  take[1] || take[2];
  0 <= k <= minl(cap, 3 * n);
  k >= (cap > 40 ? 1 : 0) + sqrt(4) - maxl(1, 2);
  forall(i in Items) { take[i] == 1 => k >= i; }
}
%%
p = #[1: 10, 2: 13, 3: 18, 4: 31, 5: 7, 6: 15]#;
cap = 47;
