{string} Months = {"jan", "feb", "mar"};
float demand[Months] = [3, 6, 2];
dvar float+ make[Months];
dvar float+ stock[Months];
minimize sum(m in Months) (make[m] + 0.5 * stock[m]);
subject to {
  forall(m in Months : ord(Months, m) > 0)
    stock[prev(Months, m)] + make[m] - demand[m] == stock[m];
  forall(m in Months) make[m] <= 4 + ord(Months, m) mod 2;
}
