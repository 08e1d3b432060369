"""The language-model providers: their names (`LLMProvider`), their model
listings, and one chat call per provider, synchronous and asynchronous, on the
providers' official client libraries (their asynchronous clients: a
synchronous call runs one to its end).

Credentials and endpoints come only from each client's own settings
(OPENAI_API_KEY / OPENAI_BASE_URL; GEMINI_API_KEY or GOOGLE_API_KEY /
GOOGLE_GEMINI_BASE_URL; OLLAMA_HOST). Every request, a listing too, ends
within TARVO_LLM_REQUEST_SECONDS, and a chat sends at most
TARVO_LLM_MAX_REQUEST_BYTES as its client writes them, and every request's
answers take at most TARVO_LLM_MAX_ANSWER_BYTES (`_request_bounds`). The
client libraries are imported at the first call, so importing this module
reaches no network and loads none of them.
"""

from __future__ import annotations

import contextlib
import enum
import math

from .._extras import import_module
from ._request_bounds import answer_hooks, bounded, joined_hooks, request_hooks, run_to_end

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Sequence


class LLMProvider(enum.Enum):
    OPENAI = "openai"
    GOOGLE = "google"
    OLLAMA = "ollama"


# The model used when a caller names a provider but no model.
DEFAULT_MODELS = {"openai": "gpt-5", "google": "gemini-2.5-flash", "ollama": "llama3.2"}


def provider_name(llm_provider: str | LLMProvider | None) -> str:
    """The provider's name checked against LLMProvider ("openai" when none is given)."""
    if llm_provider is None:
        return LLMProvider.OPENAI.value
    if isinstance(llm_provider, LLMProvider):
        return llm_provider.value
    names = [p.value for p in LLMProvider]
    if llm_provider not in names:
        raise ValueError(f"Unknown LLM provider {llm_provider!r}; expected one of: {', '.join(names)}.")
    return llm_provider


def _filtered(names, prefix):
    return [n for n in names if not prefix or n.startswith(prefix)]


# Each provider's calls are made by a function that imports its library (so
# that the import is not counted in the request's time) and returns the call,
# a coroutine function given the seconds the request may take (None: any
# time). Each call makes its HTTP client with the hooks that bound its
# answers (and, for a chat, its request).


def _openai_listing():
    openai = import_module("openai")

    async def names(seconds):
        http = openai.DefaultAsyncHttpxClient(event_hooks=answer_hooks("openai"))
        async with http, openai.AsyncOpenAI(timeout=seconds, http_client=http) as client:
            return [m.id async for m in client.models.list()]

    return names


def _gemini_client(seconds, hooks=None):
    """The asynchronous Gemini client, on an HTTP client of ours so that its
    hooks run: where aiohttp is installed the library would send through it,
    past them."""
    genai = import_module("google.genai")
    types = import_module("google.genai.types")
    import httpx2

    # (the library takes whole milliseconds, and takes 0 for no time limit)
    milliseconds = None if seconds is None else max(1, math.ceil(seconds * 1000))

    @contextlib.asynccontextmanager
    async def opened():
        async with httpx2.AsyncClient(event_hooks=joined_hooks(hooks or {}, answer_hooks("google"))) as http:
            options = types.HttpOptions(timeout=milliseconds, httpx_async_client=http)
            with genai.Client(http_options=options) as outer:
                async with outer.aio as client:
                    yield client

    return opened()


def _gemini_listing():
    import_module("google.genai")

    async def names(seconds):
        async with _gemini_client(seconds) as client:
            return [m.name or "" async for m in await client.models.list()]

    return names


def _ollama_listing():
    ollama = import_module("ollama")

    async def names(seconds):
        async with ollama.AsyncClient(timeout=seconds, event_hooks=answer_hooks("ollama")) as client:
            return [m.model for m in (await client.list()).models]

    return names


def _listing(provider, call):
    return run_to_end(bounded, provider, call)


def list_openai_models(prefix: str | None = None) -> list[str]:
    """Model ids of the OpenAI API (or a compatible endpoint), sorted."""
    return _filtered(sorted(_listing("openai", _openai_listing())), prefix)


def list_gemini_models(prefix: str | None = None) -> list[str]:
    """Gemini model names as `--llm-model` takes them ("gemini-2.5-pro", without "models/"), sorted."""
    names = _listing("google", _gemini_listing())
    names = [n[len("models/") :] if n.startswith("models/") else n for n in names]
    return _filtered(sorted(names), prefix)


def list_ollama_models(prefix: str | None = None) -> list[str]:
    """Names of the models the Ollama server has pulled ("llama3.2:latest"), sorted."""
    return _filtered(sorted(_listing("ollama", _ollama_listing())), prefix)


# Chat calls. `messages` is a list of {"role": "system"|"user"|"assistant",
# "content": text}; the answer is the reply's text. `hooks` are the HTTP
# client's event hooks that refuse a request too large (the Gemini client
# adds those that bound the answers itself).


def _openai_chat(model, messages, hooks):
    openai = import_module("openai")

    async def ask(seconds):
        http = openai.DefaultAsyncHttpxClient(event_hooks=joined_hooks(hooks, answer_hooks("openai")))
        async with http, openai.AsyncOpenAI(timeout=seconds, http_client=http) as client:
            reply = await client.chat.completions.create(model=model, messages=messages)
        return reply.choices[0].message.content or ""

    return ask


def _gemini_chat(model, messages, hooks):
    types = import_module("google.genai.types")
    system = "\n\n".join(m["content"] for m in messages if m["role"] == "system")
    contents = [
        types.Content(role="model" if m["role"] == "assistant" else "user", parts=[types.Part(text=m["content"])])
        for m in messages
        if m["role"] != "system"
    ]
    config = types.GenerateContentConfig(system_instruction=system or None)

    async def ask(seconds):
        async with _gemini_client(seconds, hooks) as client:
            reply = await client.models.generate_content(model=model, contents=contents, config=config)
        return reply.text or ""

    return ask


def _ollama_chat(model, messages, hooks):
    ollama = import_module("ollama")

    async def ask(seconds):
        async with ollama.AsyncClient(
            timeout=seconds, event_hooks=joined_hooks(hooks, answer_hooks("ollama"))
        ) as client:
            reply = await client.chat(model=model, messages=messages)
        return reply.message.content or ""

    return ask


_CHATS = {"openai": _openai_chat, "google": _gemini_chat, "ollama": _ollama_chat}


async def achat(
    provider: str | LLMProvider, model: str, messages: Sequence[dict[str, str]], carried: str | None = None
) -> str:
    """The reply text of one chat round with the provider's asynchronous
    client, made here, on the running event loop (one kept from an earlier,
    closed loop would fail). `carried` says what the messages hold in the
    user's terms, for a refusal of a request too large."""
    provider = provider_name(provider)
    messages = list(messages)
    ask = _CHATS[provider](model, messages, request_hooks(provider, messages, carried))
    return await bounded(provider, ask)


def chat(
    provider: str | LLMProvider, model: str, messages: Sequence[dict[str, str]], carried: str | None = None
) -> str:
    """As `achat`, for a caller that is not a coroutine."""
    return run_to_end(achat, provider, model, messages, carried)
