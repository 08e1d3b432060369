"""Models written by language models: providers and their listings
(`_strategy_base`), the refinement rounds checked by the compiler (`_rounds`),
and the synchronous and asynchronous generation operations."""
