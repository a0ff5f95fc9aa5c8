"""Nuvemo memory backend for Tansy."""

__version__ = "0.1.0"

from .backend import NuvemoBackend, make_backend  # noqa: E402  (needs __version__ first)

__all__ = ["NuvemoBackend", "make_backend", "__version__"]
