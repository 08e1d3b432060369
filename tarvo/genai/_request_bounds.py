"""The bounds of one request to a provider: the bytes it may send, counted on
the body its client serialised (JSON escapes and all) just before it goes out,
and the seconds the whole call may take, from connecting to the last byte of
the answer. `request_hooks` gives the HTTP hooks that refuse a request too
large, `bounded` runs a call within its deadline, and `run_to_end` runs such a
call for a caller that is not a coroutine."""

import asyncio
import os

# Both may be set in the environment; they are read at each call.
MAX_REQUEST_VAR = "TARVO_LLM_MAX_REQUEST_BYTES"
REQUEST_SECONDS_VAR = "TARVO_LLM_REQUEST_SECONDS"
_DEFAULT_MAX_REQUEST = 4_000_000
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


def request_seconds():
    """How long one request may take, all of it: connecting, sending, every
    try its client makes, and the answer to its last byte."""
    return _setting(REQUEST_SECONDS_VAR, _DEFAULT_REQUEST_SECONDS, float)


class RequestTooLarge(ValueError):
    """A request that would send more than TARVO_LLM_MAX_REQUEST_BYTES."""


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


async def bounded(provider, call):
    """The result of the coroutine function `call`, or TimeoutError once the
    request has taken TARVO_LLM_REQUEST_SECONDS; the client's connections are
    closed on the way out, so the provider sees the request end there."""
    seconds = request_seconds()
    try:
        async with asyncio.timeout(seconds) as deadline:
            return await call(seconds)
    except TimeoutError:
        if not deadline.expired():
            raise  # the client's own time-out
        raise TimeoutError(
            f"The request to {provider} was stopped: no full answer within {seconds:g} s, the time one request "
            f"may take ({REQUEST_SECONDS_VAR})"
        ) from None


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
