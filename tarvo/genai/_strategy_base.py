"""The language-model providers: their names (`LLMProvider`), their model
listings, and one chat call per provider, synchronous and asynchronous, on the
providers' official client libraries.

Credentials and endpoints come only from each client's own settings
(OPENAI_API_KEY / OPENAI_BASE_URL; GEMINI_API_KEY or GOOGLE_API_KEY /
GOOGLE_GEMINI_BASE_URL; OLLAMA_HOST). Every request waits at most
TARVO_LLM_REQUEST_SECONDS for its answer and sends at most
TARVO_LLM_MAX_REQUEST_BYTES of conversation. The client libraries are imported at the
first call, so importing this module reaches no network and loads none of them.
"""

from __future__ import annotations

import enum

from .._extras import import_module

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


def list_openai_models(prefix: str | None = None) -> list[str]:
    """Model ids of the OpenAI API (or a compatible endpoint), sorted."""
    openai = import_module("openai")

    with openai.OpenAI(timeout=request_seconds()) as client:
        return _filtered(sorted(m.id for m in client.models.list()), prefix)


def _gemini_client():
    types = import_module("google.genai.types")
    options = types.HttpOptions(timeout=int(request_seconds() * 1000))
    return import_module("google.genai").Client(http_options=options)


def list_gemini_models(prefix: str | None = None) -> list[str]:
    """Gemini model names as `--llm-model` takes them ("gemini-2.5-pro", without "models/"), sorted."""
    with _gemini_client() as client:
        names = [m.name or "" for m in client.models.list()]
    names = [n[len("models/") :] if n.startswith("models/") else n for n in names]
    return _filtered(sorted(names), prefix)


def list_ollama_models(prefix: str | None = None) -> list[str]:
    """Names of the models the Ollama server has pulled ("llama3.2:latest"), sorted."""
    ollama = import_module("ollama")

    return _filtered(sorted(m.model for m in ollama.Client(timeout=request_seconds()).list().models), prefix)


# Chat calls. `messages` is a list of {"role": "system"|"user"|"assistant",
# "content": text}; the answer is the reply's text.

# The most text one chat request sends, in bytes of UTF-8 (the whole
# conversation: every round resends it), and how long a request may wait for
# its answer; both may be set in the environment, read at each call.
MAX_REQUEST_VAR = "TARVO_LLM_MAX_REQUEST_BYTES"
REQUEST_SECONDS_VAR = "TARVO_LLM_REQUEST_SECONDS"
_DEFAULT_MAX_REQUEST = 4_000_000
_DEFAULT_REQUEST_SECONDS = 300.0


def _setting(var, default, kind):
    import os

    try:
        value = kind(os.environ.get(var, default))
    except ValueError:
        raise ValueError(f"{var} must be a number, not {os.environ.get(var)!r}") from None
    if not value > 0:
        raise ValueError(f"{var} must be positive, not {os.environ.get(var)!r}")
    return value


def checked_conversation(messages):
    """`messages`, refused (ValueError) when they are more text than one
    request may send: a long prompt, or a long answer resent each round."""
    size = sum(len(str(m.get("content", "")).encode("utf-8", "surrogatepass")) for m in messages)
    cap = _setting(MAX_REQUEST_VAR, _DEFAULT_MAX_REQUEST, int)
    if size > cap:
        raise ValueError(
            f"The conversation would send {size} bytes to the provider, more than the {cap} bytes a request "
            f"may send (a shorter prompt, fewer rounds, or a larger {MAX_REQUEST_VAR})"
        )
    return messages


def request_seconds():
    """How long one request to a provider may wait for its answer (each try of it)."""
    return _setting(REQUEST_SECONDS_VAR, _DEFAULT_REQUEST_SECONDS, float)


def _gemini_request(messages):
    types = import_module("google.genai.types")

    system = "\n\n".join(m["content"] for m in messages if m["role"] == "system")
    contents = [
        types.Content(role="model" if m["role"] == "assistant" else "user", parts=[types.Part(text=m["content"])])
        for m in messages
        if m["role"] != "system"
    ]
    return contents, types.GenerateContentConfig(system_instruction=system or None)


def chat(provider: str | LLMProvider, model: str, messages: Sequence[dict[str, str]]) -> str:
    """The reply text of one chat round with the provider's client."""
    provider = provider_name(provider)
    checked_conversation(messages)
    if provider == "openai":
        openai = import_module("openai")

        with openai.OpenAI(timeout=request_seconds()) as client:
            reply = client.chat.completions.create(model=model, messages=messages)
        return reply.choices[0].message.content or ""
    if provider == "google":
        contents, config = _gemini_request(messages)
        with _gemini_client() as client:
            return client.models.generate_content(model=model, contents=contents, config=config).text or ""
    ollama = import_module("ollama")

    return ollama.Client(timeout=request_seconds()).chat(model=model, messages=messages).message.content or ""


async def achat(provider: str | LLMProvider, model: str, messages: Sequence[dict[str, str]]) -> str:
    """As `chat`, on the asynchronous clients. Each client is made here, on the
    running event loop: one kept from an earlier, closed loop would fail."""
    provider = provider_name(provider)
    checked_conversation(messages)
    if provider == "openai":
        openai = import_module("openai")

        async with openai.AsyncOpenAI(timeout=request_seconds()) as client:
            reply = await client.chat.completions.create(model=model, messages=messages)
        return reply.choices[0].message.content or ""
    if provider == "google":
        contents, config = _gemini_request(messages)
        async with _gemini_client().aio as client:
            reply = await client.models.generate_content(model=model, contents=contents, config=config)
        return reply.text or ""
    ollama = import_module("ollama")

    reply = await ollama.AsyncClient(timeout=request_seconds()).chat(model=model, messages=messages)
    return reply.message.content or ""
