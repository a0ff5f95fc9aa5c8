"""Stand-in for Hermes' MemoryProvider base class (only what the provider relies on)."""


class MemoryProvider:
    @property
    def name(self):
        raise NotImplementedError

    def is_available(self):
        raise NotImplementedError

    def initialize(self, session_id, **kwargs):
        raise NotImplementedError

    def get_tool_schemas(self):
        return []

    def system_prompt_block(self):
        return ""

    def shutdown(self):
        return None
