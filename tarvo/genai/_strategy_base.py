"""The language-model providers: their names (`LLMProvider`), their model
listings, and one chat call per provider, synchronous and asynchronous, on the
providers' official client libraries.

Credentials and endpoints come only from each client's own settings
(OPENAI_API_KEY / OPENAI_BASE_URL; GEMINI_API_KEY or GOOGLE_API_KEY /
GOOGLE_GEMINI_BASE_URL; OLLAMA_HOST). The client libraries are imported at the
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

    with openai.OpenAI() as client:
        return _filtered(sorted(m.id for m in client.models.list()), prefix)


def _gemini_client():
    return import_module("google.genai").Client()


def list_gemini_models(prefix: str | None = None) -> list[str]:
    """Gemini model names as `--llm-model` takes them ("gemini-2.5-pro", without "models/"), sorted."""
    with _gemini_client() as client:
        names = [m.name or "" for m in client.models.list()]
    names = [n[len("models/") :] if n.startswith("models/") else n for n in names]
    return _filtered(sorted(names), prefix)


def list_ollama_models(prefix: str | None = None) -> list[str]:
    """Names of the models the Ollama server has pulled ("llama3.2:latest"), sorted."""
    ollama = import_module("ollama")

    return _filtered(sorted(m.model for m in ollama.Client().list().models), prefix)


# Chat calls. `messages` is a list of {"role": "system"|"user"|"assistant",
# "content": text}; the answer is the reply's text.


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
    if provider == "openai":
        openai = import_module("openai")

        with openai.OpenAI() as client:
            reply = client.chat.completions.create(model=model, messages=messages)
        return reply.choices[0].message.content or ""
    if provider == "google":
        contents, config = _gemini_request(messages)
        with _gemini_client() as client:
            return client.models.generate_content(model=model, contents=contents, config=config).text or ""
    ollama = import_module("ollama")

    return ollama.Client().chat(model=model, messages=messages).message.content or ""


async def achat(provider: str | LLMProvider, model: str, messages: Sequence[dict[str, str]]) -> str:
    """As `chat`, on the asynchronous clients. Each client is made here, on the
    running event loop: one kept from an earlier, closed loop would fail."""
    provider = provider_name(provider)
    if provider == "openai":
        openai = import_module("openai")

        async with openai.AsyncOpenAI() as client:
            reply = await client.chat.completions.create(model=model, messages=messages)
        return reply.choices[0].message.content or ""
    if provider == "google":
        contents, config = _gemini_request(messages)
        async with _gemini_client().aio as client:
            reply = await client.models.generate_content(model=model, contents=contents, config=config)
        return reply.text or ""
    ollama = import_module("ollama")

    reply = await ollama.AsyncClient().chat(model=model, messages=messages)
    return reply.message.content or ""
