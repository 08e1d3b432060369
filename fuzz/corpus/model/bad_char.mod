int n = 3 @;
