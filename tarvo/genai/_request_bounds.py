"""The bounds of one request to a provider: the bytes it may send, counted on
the body its client serialised (JSON escapes and all) just before it goes out;
the bytes its answers may take, counted as they arrive, on the wire and once
unpacked, over every answer the call receives (tries again, redirections,
pages of a listing); and the seconds the whole call may take, from connecting
to the last byte of the answer. `request_hooks` gives the HTTP hooks that
refuse a request too large, `answer_hooks` those that stop answers too large,
`bounded` runs a call within its deadline, and `run_to_end` runs such a call
for a caller that is not a coroutine."""

import asyncio
import math
import os
import sys
import zlib

# All may be set in the environment; they are read at each call.
MAX_REQUEST_VAR = "TARVO_LLM_MAX_REQUEST_BYTES"
MAX_ANSWER_VAR = "TARVO_LLM_MAX_ANSWER_BYTES"
REQUEST_SECONDS_VAR = "TARVO_LLM_REQUEST_SECONDS"
_DEFAULT_MAX_REQUEST = 4_000_000
_DEFAULT_MAX_ANSWER = 4_000_000
_DEFAULT_REQUEST_SECONDS = 300.0


def _setting(var, default, kind):
    try:
        value = kind(os.environ.get(var, default))
    except ValueError:
        raise ValueError(f"{var} must be a number, not {os.environ.get(var)!r}") from None
    if not value > 0:
        raise ValueError(f"{var} must be positive, not {os.environ.get(var)!r}")
    return value


def max_request_bytes():
    """The most bytes one request may send: the body as its client writes it."""
    return _setting(MAX_REQUEST_VAR, _DEFAULT_MAX_REQUEST, int)


def max_answer_bytes():
    """The most bytes the answers to one request may take, all of them
    together, on the wire and once unpacked."""
    return _setting(MAX_ANSWER_VAR, _DEFAULT_MAX_ANSWER, int)


def request_seconds():
    """How long one request may take, all of it: connecting, sending, every
    try its client makes, and the answer to its last byte; infinity (inf)
    when it may take any time."""
    return _setting(REQUEST_SECONDS_VAR, _DEFAULT_REQUEST_SECONDS, float)


class RequestTooLarge(ValueError):
    """A request that would send more than TARVO_LLM_MAX_REQUEST_BYTES."""


class AnswerRefused(ValueError):
    """Answers to one request that ran past TARVO_LLM_MAX_ANSWER_BYTES, or an
    answer packed in a way that was not asked for or that does not unpack."""


def _carried(messages):
    """What the user sent, in their terms: the prompt alone on the first
    round; on later rounds also the answers and reports sent back with it."""
    answers = sum(m.get("role") == "assistant" for m in messages)
    if answers == 0:
        return "the prompt"
    plural = "s" if answers > 1 else ""
    return (
        f"the prompt, {answers} earlier answer{plural} of the model and the compiler's report on "
        f"{'each' if answers > 1 else 'it'}, which every round sends again"
    )


def request_hooks(provider, messages, carried=None):
    """Event hooks for the provider's asynchronous HTTP client (httpx's or
    httpx2's, whichever it runs on) that refuse a request whose body is more
    than the cap, before a byte of it leaves. The body is measured as the
    client serialised it: JSON writes a control character as six bytes, and
    some clients every character outside ASCII as six or twelve."""
    cap = max_request_bytes()
    carried = carried or _carried(messages)

    async def check(request):
        size = len(await request.aread())
        if size > cap:
            characters = sum(len(str(m.get("content", ""))) for m in messages)
            raise RequestTooLarge(
                f"The request to {provider} would send {size} bytes, more than the {cap} bytes a request may "
                f"send ({MAX_REQUEST_VAR}). It carries {carried}: {characters} characters with the instructions "
                "that go with them, written by the provider's client as JSON, where a control character takes "
                "six bytes and, for some clients, any character outside ASCII six or twelve. Send less, or set "
                f"a larger {MAX_REQUEST_VAR}."
            )

    return {"request": [check]}


# The packings an answer may come in: those unpacked here, a slice at a time.
_ACCEPTED_PACKINGS = "gzip, deflate"
_SLICE = 64 * 1024


class _Unpacker:
    """Unpacks one gzip or deflate layer in slices of at most _SLICE bytes,
    however much a few bytes of it stand for."""

    def __init__(self, packing):
        self._raw_tried = packing != "deflate"  # deflate may come with or without its zlib header
        self._inflate = zlib.decompressobj(zlib.MAX_WBITS | 16 if packing != "deflate" else zlib.MAX_WBITS)
        self._fed = False

    def feed(self, data):
        try:
            piece = self._inflate.decompress(data, _SLICE)
        except zlib.error:
            if self._fed or self._raw_tried:
                raise
            self._raw_tried = True
            self._inflate = zlib.decompressobj(-zlib.MAX_WBITS)
            piece = self._inflate.decompress(data, _SLICE)
        self._fed = True
        yield piece
        while self._inflate.unconsumed_tail:
            yield self._inflate.decompress(self._inflate.unconsumed_tail, _SLICE)

    def flush(self):
        yield self._inflate.flush()


class _Tally:
    """What the answers to one request have taken so far."""

    def __init__(self, provider):
        self.provider = provider
        self.cap = max_answer_bytes()
        self.wire = 0
        self.unpacked = 0

    def refusal(self, unpacked):
        return AnswerRefused(
            f"The request to {self.provider} was stopped: its answer ran past {self.cap} bytes"
            f"{' once unpacked' if unpacked else ''}, the most the answers to one request may take "
            f"({MAX_ANSWER_VAR})"
        )

    def took_wire(self, size):
        self.wire += size
        if self.wire > self.cap:
            raise self.refusal(False)

    def took(self, size, packed):
        self.unpacked += size
        if self.unpacked > self.cap:
            raise self.refusal(packed)


def _counted_stream(response, packings, tally):
    """The body of `response` as a stream of its own HTTP library that counts
    each slice against `tally` before it is handed on, and unpacks it."""
    library = sys.modules[type(response).__module__.partition(".")[0]]
    inner = response.stream

    class Counted(library.AsyncByteStream):
        async def __aiter__(self):
            unpackers = [_Unpacker(p) for p in reversed(packings)]
            async for chunk in inner:
                tally.took_wire(len(chunk))
                for piece in _unpacked(unpackers, chunk, tally, packings):
                    yield piece
            for piece in _unpacked(unpackers, None, tally, packings):
                yield piece

        async def aclose(self):
            await inner.aclose()

    return Counted()


def _through(unpackers, chunk):
    """The slices `chunk` unpacks to through every layer (the layers' last
    slices when `chunk` is None)."""

    def layer(level, pieces):
        if level == len(unpackers):
            yield from pieces
            return
        for piece in pieces:
            yield from layer(level + 1, unpackers[level].feed(piece))

    if chunk is not None:
        yield from layer(0, [chunk])
        return
    for level in range(len(unpackers)):
        yield from layer(level + 1, unpackers[level].flush())


def _unpacked(unpackers, chunk, tally, packings):
    """The slices of `chunk` unpacked, each counted before it is handed on."""
    try:
        for piece in _through(unpackers, chunk):
            tally.took(len(piece), bool(packings))
            if piece:
                yield piece
    except zlib.error as e:
        raise AnswerRefused(
            f"The request to {tally.provider} was stopped: its answer, packed as {', '.join(packings)}, does not "
            f"unpack ({e})"
        ) from None


def answer_hooks(provider):
    """Event hooks for the provider's asynchronous HTTP client that stop the
    answers to one request once they take more than TARVO_LLM_MAX_ANSWER_BYTES,
    on the wire or once unpacked, before more is kept: every answer the client
    receives counts (its tries again, redirections, pages). Answers may come
    packed as gzip or deflate only, unpacked here a slice at a time."""
    tally = _Tally(provider)

    async def ask_packed(request):
        request.headers["Accept-Encoding"] = _ACCEPTED_PACKINGS

    async def count(response):
        given = response.headers.get("Content-Encoding", "")
        packings = [p.strip().lower() for p in given.split(",") if p.strip().lower() not in ("", "identity")]
        packings = ["gzip" if p == "x-gzip" else p for p in packings]
        unknown = [p for p in packings if p not in ("gzip", "deflate")]
        if unknown:
            await response.aclose()
            raise AnswerRefused(
                f"The request to {provider} was stopped: its answer came packed as {given!r}, where only "
                f"{_ACCEPTED_PACKINGS} was asked for"
            )
        if "Content-Encoding" in response.headers:
            del response.headers["Content-Encoding"]  # unpacked here
        response.stream = _counted_stream(response, packings, tally)

    return {"request": [ask_packed], "response": [count]}


def joined_hooks(*hooks):
    """The event hooks of each, one list per event."""
    joined = {}
    for h in hooks:
        for event, calls in h.items():
            joined.setdefault(event, []).extend(calls)
    return joined


def _refusal_within(failure):
    """Our refusal of a request or an answer, where a client wrapped it in
    an error of its own."""
    seen = set()
    while failure is not None and id(failure) not in seen:
        if isinstance(failure, (RequestTooLarge, AnswerRefused)):
            return failure
        seen.add(id(failure))
        failure = failure.__cause__ or failure.__context__
    return None


async def bounded(provider, call):
    """The result of the coroutine function `call`, or TimeoutError once the
    request has taken TARVO_LLM_REQUEST_SECONDS; the client's connections are
    closed on the way out, so the provider sees the request end there. `call`
    is given the seconds the request may take, or None when it may take any
    time (an infinite TARVO_LLM_REQUEST_SECONDS), for every client alike."""
    seconds = request_seconds()
    limit = None if math.isinf(seconds) else seconds
    try:
        async with asyncio.timeout(limit) as deadline:
            return await call(limit)
    except TimeoutError:
        if not deadline.expired():
            raise  # the client's own time-out
        raise TimeoutError(
            f"The request to {provider} was stopped: no full answer within {seconds:g} s, the time one request "
            f"may take ({REQUEST_SECONDS_VAR})"
        ) from None
    except Exception as failure:
        refusal = _refusal_within(failure)
        if refusal is None or refusal is failure:
            raise
        raise refusal from None


def run_to_end(coroutine_function, *args):
    """Runs a coroutine to its end for a synchronous caller: on an event loop
    of its own, in a thread of its own when this thread runs a loop already."""
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return asyncio.run(coroutine_function(*args))
    import concurrent.futures

    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        return pool.submit(lambda: asyncio.run(coroutine_function(*args))).result()
