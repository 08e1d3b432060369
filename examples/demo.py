"""Solves the transportation example and prints the results map as JSON."""
import json
from pathlib import Path

import tarvo

HERE = Path(__file__).resolve().parent / "transportation"

results = tarvo.solve(HERE / "transportation.mod", HERE / "transportation.dat")
print(json.dumps(results, indent=2, sort_keys=True, default=str))
