#!/usr/bin/env python3
"""The page command tests, unchanged, in a Wayland session: access by origin and frame, exact
answers, forged calls, events, and the maximise toggle as the compositor sees it."""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

# Loaded under a name of its own: this script's name is the same.
_spec = importlib.util.spec_from_file_location(
    "x11_commands", os.path.join(HERE, "..", "commands", "test_commands.py"))
x11_commands = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(x11_commands)


class WaylandCommands(x11_commands.Commands):
    display_kind = "wayland"


if __name__ == "__main__":
    e2e.main()
