"""Models written by language models: providers and their listings
(`_strategy_base`), what one request to a provider may send and how long it
may take (`_request_bounds`), the refinement rounds checked by the compiler
(`_rounds`), and the synchronous and asynchronous generation operations."""
