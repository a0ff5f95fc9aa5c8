"""Stand-in for Hermes' constants module: the home comes from HERMES_HOME."""

import os
from pathlib import Path


def get_hermes_home():
    home = os.environ.get("HERMES_HOME")
    if not home:
        raise RuntimeError("HERMES_HOME is not set")
    return Path(home)
