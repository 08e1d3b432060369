"""A stand-in for the language-model providers on 127.0.0.1: one HTTP server
that speaks the parts of the OpenAI, Gemini and Ollama APIs the generation
operations use (model listings and chat), so the real client libraries run
against it. Chat requests take their answers from a queue the test fills;
every request is recorded, with the bytes of each chat request's body as they
came. A chat may be answered after a delay, every answer may trickle in a byte
at a time (`drip`), every answer may be a flood of bytes (`flood`), and a
test may act on each chat request before it is answered (`on_chat`). The
server serves a bounded number of requests and stops with the test (use it as
a context manager)."""
import json
import threading
import time
import zlib
from collections import deque
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_REQUESTS = 200

MODELS = {
    "openai": ["gpt-5", "gpt-5-mini", "o3"],
    "google": ["gemini-2.5-flash", "gemini-2.5-pro", "text-embedding-004"],
    "ollama": ["llama3.2:latest", "qwen3:8b"],
}


@dataclass
class Fail:
    """A scripted error answer: an HTTP status and its message."""
    status: int
    message: str


@dataclass
class Flood:
    """An answer of `size` bytes of one letter (a listing's too), sent as
    `how`: "length" (with its Content-Length), "close" (no length: it ends
    when the connection does), "chunked" (in chunks of 64 KiB), "gzip"
    (`size` zero bytes packed, a few hundred times smaller on the wire), or
    "deflate" (the same packed as bare deflate, without zlib's header);
    "br" and "bad gzip" send `size` bytes said to be packed as brotli, and as
    gzip. The server stops sending once the client hangs up."""
    how: str
    size: int


_packed = {}


def packed_zeros(size, how="gzip"):
    """`size` zero bytes packed as gzip or bare deflate (kept for the next test)."""
    if (size, how) not in _packed:
        pack = zlib.compressobj(9, zlib.DEFLATED, 31 if how == "gzip" else -15)
        block = bytes(1 << 20)
        parts = [pack.compress(block[: min(len(block), size - done)]) for done in range(0, size, len(block))]
        _packed[size, how] = b"".join(parts) + pack.flush()
    return _packed[size, how]


def fenced(model, data=""):
    """An answer in the form the generation asks for."""
    return f"Here you are.\n\n```mod\n{model}```\n\n```dat\n{data}```\n"


class LLMServer:
    def __init__(self):
        self.replies = deque()
        self.requests = []          # (provider, path, body)
        self.sizes = []             # bytes of each chat request's body, as received
        self.listing_failure = None
        self.delay = 0.0            # seconds before each chat answer
        self.on_chat = None         # called with each chat request's body
        self.stalled = False        # every request waits for `release` (a provider that never answers)
        self.release = threading.Event()
        self.drip = None            # seconds between the bytes of every answer, when it trickles in
        self.cut = threading.Event()  # set when a client hung up on an answer still trickling in
        self.flood = None           # a Flood: every answer a flood of bytes
        self.flood_sent = []        # bytes of each flood sent before the client hung up (or all of it)
        self.answer_sizes = []      # bytes of the body of each chat answer sent
        self._served = 0
        self._lock = threading.Lock()
        self._httpd = ThreadingHTTPServer(("127.0.0.1", 0), _handler(self))
        self._httpd.daemon_threads = True
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self._httpd.server_address[1]}"

    def env(self):
        """The client settings that point each provider here, with dummy keys."""
        return {"OPENAI_BASE_URL": self.url + "/openai/v1", "OPENAI_API_KEY": "test-key",
                "GOOGLE_GEMINI_BASE_URL": self.url + "/gemini", "GEMINI_API_KEY": "test-key",
                "OLLAMA_HOST": self.url, "NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost"}

    def answer(self, *replies):
        """Queues chat answers: texts, or Fail(status, message)."""
        self.replies.extend(replies)
        return self

    def chats(self, provider=None):
        return [body for p, path, body in self.requests if path.endswith(("completions", "generateContent", "/api/chat"))
                and provider in (None, p)]

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.release.set()
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(timeout=5)

    def _next(self):
        with self._lock:
            self._served += 1
            if self._served > MAX_REQUESTS:
                return Fail(503, "request budget of the test server spent")
            return self.replies.popleft() if self.replies else Fail(500, "no scripted answer left")


def _handler(server):
    class Handler(BaseHTTPRequestHandler):
        timeout = 10

        def log_message(self, *args):
            pass

        def _send(self, status, payload, provider):
            if isinstance(payload, Fail):
                status = payload.status
                payload = {"openai": {"error": {"message": payload.message, "type": "invalid_request_error"}},
                           "google": {"error": {"code": status, "message": payload.message, "status": "FAILED"}},
                           "ollama": {"error": payload.message}}[provider]
            body = json.dumps(payload).encode()
            if status == 200 and self.command == "POST":
                server.answer_sizes.append(len(body))
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("x-should-retry", "false")
            self.end_headers()
            if server.drip is None:
                return self.wfile.write(body)
            for k in range(len(body)):
                if server.release.wait(server.drip):
                    return  # the test is over
                try:
                    self.wfile.write(body[k : k + 1])
                except OSError:  # the client closed the connection
                    server.cut.set()
                    return

        def _flood(self, flood):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            block = b"x" * 65536
            if flood.how in ("gzip", "deflate"):
                body = packed_zeros(flood.size, flood.how)
                self.send_header("Content-Encoding", flood.how)
                self.send_header("Content-Length", str(len(body)))
            elif flood.how in ("length", "br", "bad gzip"):
                if flood.how != "length":
                    self.send_header("Content-Encoding", flood.how.split()[-1])
                self.send_header("Content-Length", str(flood.size))
            elif flood.how == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            sent = 0
            try:
                if flood.how in ("gzip", "deflate"):
                    for start in range(0, len(body), len(block)):
                        sent += self.wfile.write(body[start : start + len(block)])
                else:
                    for start in range(0, flood.size, len(block)):
                        part = block[: min(len(block), flood.size - start)]
                        framed = b"%x\r\n%s\r\n" % (len(part), part) if flood.how == "chunked" else part
                        self.wfile.write(framed)
                        sent += len(part)
                    if flood.how == "chunked":
                        self.wfile.write(b"0\r\n\r\n")
            except OSError:  # the client closed the connection
                server.cut.set()
                self.close_connection = True
            server.flood_sent.append(sent)

        def _provider(self):
            if self.path.startswith("/openai/"):
                return "openai"
            return "google" if self.path.startswith("/gemini/") else "ollama"

        def do_GET(self):
            provider = self._provider()
            server.requests.append((provider, self.path, None))
            if server.flood is not None:
                return self._flood(server.flood)
            if server.stalled:
                server.release.wait(120)
            if server.listing_failure is not None:
                return self._send(0, server.listing_failure, provider)
            names = MODELS[provider]
            payload = {"openai": {"object": "list", "data": [{"id": n, "object": "model", "created": 0,
                                                              "owned_by": "test"} for n in names]},
                       "google": {"models": [{"name": "models/" + n} for n in names]},
                       "ollama": {"models": [{"name": n, "model": n, "size": 1, "digest": "0"} for n in names]}}
            self._send(200, payload[provider], provider)

        def do_POST(self):
            provider = self._provider()
            raw = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            body = json.loads(raw or b"{}")
            server.sizes.append(len(raw))
            server.requests.append((provider, self.path, body))
            if server.on_chat is not None:
                server.on_chat(body)
            if server.flood is not None:
                return self._flood(server.flood)
            if server.stalled:
                server.release.wait(120)
            time.sleep(server.delay)
            reply = server._next()
            if isinstance(reply, Fail):
                return self._send(0, reply, provider)
            model = body.get("model") or self.path.rsplit("/", 1)[-1].split(":")[0]
            payload = {
                "openai": {"id": "chat-1", "object": "chat.completion", "created": 0, "model": model,
                           "choices": [{"index": 0, "finish_reason": "stop",
                                        "message": {"role": "assistant", "content": reply}}]},
                "google": {"candidates": [{"index": 0, "finishReason": "STOP",
                                           "content": {"role": "model", "parts": [{"text": reply}]}}]},
                "ollama": {"model": model, "created_at": "2025-01-01T00:00:00Z", "done": True,
                           "message": {"role": "assistant", "content": reply}},
            }[provider]
            self._send(200, payload, provider)

    return Handler
