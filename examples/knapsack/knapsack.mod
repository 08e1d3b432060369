// 0-1 knapsack: pick the items of greatest total profit that fit in the sack.
int n = ...;
range Items = 1..n;

int profit[Items] = ...;
int weight[Items] = ...;
int capacity = ...;

dvar boolean take[Items];

maximize sum(i in Items) profit[i] * take[i];

subject to {
  fits: sum(i in Items) weight[i] * take[i] <= capacity;
}
