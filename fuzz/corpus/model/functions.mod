ordered {int} Weeks = asSet(1..4);
{int} Even = { w | w in Weeks : w mod 2 == 0 };
{int} Odd = Weeks diff Even union {9} inter {1} symdiff {2};
float peak = max(w in Weeks) w * 1.5;
dvar float+ make[Weeks];
minimize sum(w in Weeks) make[w];
subject to {
  make[first(Weeks)] + make[last(Weeks)] >= peak + abs(-1) + floor(2.7) + ceil(0.2);
  sum(w in Odd) make[w] >= card(Even) * 4 + 7 div 2 + 7 % 4;
  make[next(Weeks, 2)] >= ord(Weeks, 3) + item(Weeks, 0) + prevc(Weeks, 1) + nextc(Weeks, 4, 2);
}
