// Capacitated facility location: choose which warehouses to open and how to
// serve every customer's demand from the open ones, paying a fixed cost per
// open warehouse and a cost per unit shipped.
tuple Warehouse {
  key string name;
  float fixedCost;                          // cost of opening
  float capacity;                           // units it can ship
}

{Warehouse} Warehouses = ...;
{string} Customers = ...;

float demand[Customers] = ...;
float unitCost[Warehouses][Customers] = ...;

dvar boolean open[Warehouses];
dvar float+ ship[Warehouses][Customers];

minimize
    sum(w in Warehouses) w.fixedCost * open[w]
  + sum(w in Warehouses, c in Customers) unitCost[w][c] * ship[w][c];

subject to {
  forall(c in Customers)
    served: sum(w in Warehouses) ship[w][c] == demand[c];
  forall(w in Warehouses)
    capacity: sum(c in Customers) ship[w][c] <= w.capacity * open[w];
  // Implied by the capacities; tightens the relaxation.
  forall(w in Warehouses, c in Customers)
    onlyIfOpen: ship[w][c] <= demand[c] * open[w];
}
