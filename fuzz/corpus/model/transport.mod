{string} Plants = ...;
{string} Markets = ...;
float supply[Plants] = ...;
float demand[Markets] = ...;
float cost[Plants][Markets] = ...;
dvar float+ x[Plants][Markets];
minimize sum(p in Plants, m in Markets) cost[p][m] * x[p][m];
subject to {
  forall(p in Plants) supply_ct: sum(m in Markets) x[p][m] <= supply[p];
  forall(m in Markets) sum(p in Plants) x[p][m] >= demand[m];
}
%%
Plants = {"Seattle", "San-Diego"};
Markets = {"New-York", "Chicago", "Topeka"};
supply = [350, 600];
demand = [325, 300, 275];
cost = [[2.5, 1.7, 1.8], [2.5, 1.8, 1.4]];
