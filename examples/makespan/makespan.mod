// Makespan: assign every job to one machine so that the busiest machine
// finishes as early as possible.
{string} Jobs = ...;
{string} Machines = ...;
int duration[Jobs] = ...;

assert forall(j in Jobs) duration[j] > 0;

dvar boolean assign[Jobs][Machines];
dexpr int load[m in Machines] = sum(j in Jobs) duration[j] * assign[j][m];

minimize max(m in Machines) load[m];

subject to {
  forall(j in Jobs)
    once[j]: sum(m in Machines) assign[j][m] == 1;
  // The first machine takes the first job: the machines are alike, so this
  // only removes mirror images.
  assign[first(Jobs)][first(Machines)] == 1;
}

execute {
  for (var m in Machines) writeln(m, ": ", load[m]);
}
