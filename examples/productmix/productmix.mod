// Product mix: make the products of greatest total profit from the stock
// of each component, within the market limit of each product.
{string} Products = ...;
{string} Components = ...;
float demand[Products][Components] = ...;   // units of a component per product
float stock[Components] = ...;

tuple ProductData { float profit; float most; }
ProductData product[Products] = ...;

float spare[c in Components] = stock[c] - min(p in Products) demand[p][c];
assert forall(c in Components) spare[c] >= 0;

dvar float+ make[Products];

maximize sum(p in Products) product[p].profit * make[p];

subject to {
  forall(c in Components)
    ct[c]: sum(p in Products) demand[p][c] * make[p] <= stock[c];
  forall(p in Products)
    market[p]: make[p] <= product[p].most;
}

execute {
  writeln("profit: ", cplex.getObjValue());
}
