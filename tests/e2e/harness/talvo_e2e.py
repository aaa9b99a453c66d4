"""End-to-end test harness: the real program, a real display server (X with a window manager,
or a Wayland compositor), real TLS.

A test script is a unittest module whose test classes derive from TestCase and which ends with
`talvo_e2e.main()`. Run directly, the script re-runs itself through ns_run.py in a test world of
its own, as an ordinary user; under ctest, tests/e2e/CMakeLists.txt does that. See README.md beside this file.

This module is the one import of test scripts; the parts live beside it, one concern each:
e2e_common (paths, waits, tools, processes and their names, the render node), e2e_server (the test server and page helpers),
e2e_x11 and e2e_wayland (the displays and their windows), e2e_bus (each test's session bus),
e2e_app (the program under test) and e2e_session (sessions, TestCase and main). xdisplay starts X servers, for the harness and for
every other test that needs one.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# The parts import each other, and certs, by name from this folder.
import certs  # noqa: E402
from e2e_common import (FAKES_DIR, HERE, SKIP, SOURCE_DIR, TOOL_TIMEOUT,  # noqa: E402
                        WEB_PROCESS, HarnessError, command_name, end_process, give_to_user,
                        has_render_node, in_namespace, processes, thread_names, tool, until,
                        user_command, user_ids, user_popen)
from e2e_bus import SessionBus, no_bus_address  # noqa: E402
from e2e_server import (CONTENT_TYPES, CORS, HARNESS_JS, PAGE_JS, Request,  # noqa: E402
                        Response, Server, as_response, page)
from e2e_x11 import Display, Window  # noqa: E402
from e2e_wayland import WESTON_INI, WaylandDisplay, WaylandWindow, weston_module  # noqa: E402
from e2e_app import App, binary, flavour  # noqa: E402
from e2e_session import Session, TestCase, main  # noqa: E402
from xdisplay import claim_display_number  # noqa: E402

__all__ = [
    "certs",
    "FAKES_DIR", "HERE", "SKIP", "SOURCE_DIR", "TOOL_TIMEOUT", "HarnessError", "end_process",
    "give_to_user", "in_namespace", "processes", "tool", "until", "user_command", "user_ids",
    "user_popen", "SessionBus", "no_bus_address",
    "CONTENT_TYPES", "CORS", "HARNESS_JS", "PAGE_JS", "Request", "Response", "Server",
    "as_response", "page",
    "Display", "Window", "claim_display_number",
    "WESTON_INI", "WaylandDisplay", "WaylandWindow", "weston_module",
    "App", "binary", "flavour",
    "Session", "TestCase", "main",
]
