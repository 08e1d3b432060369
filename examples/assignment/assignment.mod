// Assignment: give each job to exactly one machine and each machine exactly
// one job, so that the total set-up time is least.
range Machines = ...;
range Jobs = ...;

int setupTime[Machines][Jobs] = ...;        // hours to set machine m up for job j

dvar boolean assign[Machines][Jobs];

minimize sum(m in Machines, j in Jobs) setupTime[m][j] * assign[m][j];

subject to {
  forall(m in Machines)
    oneJob: sum(j in Jobs) assign[m][j] == 1;
  forall(j in Jobs)
    oneMachine: sum(m in Machines) assign[m][j] == 1;
}
