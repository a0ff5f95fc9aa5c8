"""Stand-in for Tansy's memory engine types."""

from dataclasses import dataclass, field


@dataclass
class Memory:
    text: str
    score: float = 0.0
    metadata: dict = field(default_factory=dict)
