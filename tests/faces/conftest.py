"""`llm`: the providers' stand-in on 127.0.0.1 (support/llm_server.py), with
every client library pointed at it through its own settings."""
import pytest

from support.llm_server import LLMServer


@pytest.fixture
def llm(monkeypatch):
    with LLMServer() as server:
        for name, value in server.env().items():
            monkeypatch.setenv(name, value)
        for name in ("GOOGLE_API_KEY", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY"):
            monkeypatch.delenv(name, raising=False)
        yield server
