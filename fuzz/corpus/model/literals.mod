string s = "a\tb\"c";
int k = -9223372036854775808;
int big = 99999999999999999999;
float f = 1e400 - .5e-3;
