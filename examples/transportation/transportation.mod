// Transportation: ship cases from canning plants to markets at least cost.
// Freight is charged per case and per thousand miles; costs are in
// thousands of dollars.
{string} Plants = ...;
{string} Markets = ...;

float capacity[Plants] = ...;              // cases a plant can supply
float demand[Markets] = ...;               // cases a market needs
float distance[Plants][Markets] = ...;     // thousands of miles
float freight = ...;                       // dollars per case per thousand miles

dvar float+ ship[Plants][Markets];         // cases shipped

minimize
  sum(p in Plants, m in Markets) freight * distance[p][m] / 1000 * ship[p][m];

subject to {
  forall(p in Plants)
    supply: sum(m in Markets) ship[p][m] <= capacity[p];
  forall(m in Markets)
    need: sum(p in Plants) ship[p][m] >= demand[m];
}
