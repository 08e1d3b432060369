"""The reader of tuple sets from the data or from their declarations."""

from typing import Any

class CompoundSets:
    @staticmethod
    def get_tuple_set(set_name: str, ast: dict[str, Any], data_dict: dict[str, Any]) -> list[Any]: ...
