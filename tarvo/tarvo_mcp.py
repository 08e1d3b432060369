"""Serves "Tarvo MCP" (tarvo._tarvo_service) over stdio:
`python -m tarvo.tarvo_mcp`, or the console script `tarvo-mcp`."""

import sys

from ._mcp_stdio import serve_module


def main():
    return serve_module("tarvo._tarvo_service")


if __name__ == "__main__":
    sys.exit(main())
