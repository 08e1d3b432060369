"""Serves "Vimbra MCP" (tarvo._vimbra_service) over stdio:
`python -m tarvo.vimbra_mcp`, or the console script `vimbra-mcp`."""

import sys

from ._mcp_stdio import serve_module


def main():
    return serve_module("tarvo._vimbra_service")


if __name__ == "__main__":
    sys.exit(main())
