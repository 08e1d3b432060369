"""tarvo: optimisation models turned into SciPy/HiGHS scripts and linear problems."""
