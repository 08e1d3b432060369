/* ditions */
int n = (((((((((((((((((((((((st "a\ඌtb\"c"n.0e+p47;