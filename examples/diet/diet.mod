// Diet: the cheapest packages of foods whose nutrients fall between the
// daily minimum and maximum, buying each food within its own limits.
{string} Foods = ...;
{string} Nutrients = ...;

float cost[Foods] = ...;                    // dollars per package
float foodMin[Foods] = ...;                 // packages
float foodMax[Foods] = ...;
float nutrMin[Nutrients] = ...;             // percent of the daily need
float nutrMax[Nutrients] = ...;
float amount[Nutrients][Foods] = ...;       // percent of the need per package

dvar float buy[f in Foods] in foodMin[f]..foodMax[f];

minimize sum(f in Foods) cost[f] * buy[f];

subject to {
  forall(n in Nutrients)
    diet: nutrMin[n] <= sum(f in Foods) amount[n][f] * buy[f] <= nutrMax[n];
}
