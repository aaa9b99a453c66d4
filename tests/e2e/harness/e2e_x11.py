"""X11 sessions: Xvfb with openbox managing its windows, and windows as X clients see them
(properties through xprop, actions through the window manager, pixels through Xlib)."""

import ctypes
import ctypes.util
import re

from e2e_common import HarnessError, tool
from xdisplay import XServer


class Display:
    """Xvfb on a display number of its own, with openbox managing its windows (xdisplay.py)."""

    def __init__(self, workdir, env, screen="1920x1080x24"):
        self.server = XServer(workdir, env, screen, wm=True)
        self.env = env
        self.name = None

    def start(self):
        self.name = self.server.start().name
        self.env = self.server.env

    def stop(self):
        self.server.stop()

    def x(self, *cmd, check=True):
        return tool(*cmd, env=self.env, check=check)

    def visible_windows(self, pid=None, name=None):
        cmd = ["xdotool", "search", "--onlyvisible"]
        if pid is not None:
            cmd += ["--pid", str(pid)]
        cmd += ["--name", name] if name is not None else ([] if pid is not None else ["--name", ""])
        out = self.x(*cmd, check=False)
        return [Window(self, int(w)) for w in out.split()]


class Window:
    def __init__(self, display, wid):
        self.display = display
        self.id = wid

    def __repr__(self):
        return f"Window(0x{self.id:x})"

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    # -- properties

    def prop_text(self, name):
        """xprop's own rendering of one property ('' when unset)."""
        out = self.display.x("xprop", "-id", str(self.id), name, check=False)
        return "" if "not found" in out or "no such atom" in out else out

    def prop_bytes(self, name):
        """The raw bytes of an 8-bit property (strings), or None when it is not set."""
        out = self.display.x("xprop", "-id", str(self.id), "-f", name, "8x", name, check=False)
        if "=" not in out:
            return None
        values = out.split("=", 1)[1]
        return bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", values))

    def prop_cardinals(self, name):
        """The values of a 32-bit CARDINAL list property, or None when it is not set."""
        out = self.display.x("xprop", "-id", str(self.id), "-f", name, "32c", name, check=False)
        if "=" not in out:
            return None
        return [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])]

    def title(self):
        raw = self.prop_bytes("_NET_WM_NAME")
        return None if raw is None else raw.decode("utf-8")

    def state(self):
        """The atoms of _NET_WM_STATE, e.g. {"_NET_WM_STATE_MAXIMIZED_VERT", ...}."""
        out = self.prop_text("_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out.split("=", 1)[1])) if "=" in out else set()

    def maximized(self):
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.state()

    def wm_class(self):
        return tuple(re.findall(r'"([^"]*)"', self.prop_text("WM_CLASS")))

    def pid(self):
        values = self.prop_cardinals("_NET_WM_PID")
        return values[0] if values else None

    def normal_hints(self):
        """WM_NORMAL_HINTS as {"minimum size": (w, h), "maximum size": ..., ...}."""
        hints = {}
        for line in self.prop_text("WM_NORMAL_HINTS").splitlines()[1:]:
            m = re.match(r"\s*(?:program|user) specified ([a-z ]+?): (-?\d+) by (-?\d+)", line)
            if m:
                hints[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        return hints

    def icons(self):
        """_NET_WM_ICON as [(width, height, rgba bytes)], converted from its ARGB cardinals."""
        values = self.prop_cardinals("_NET_WM_ICON") or []
        icons, i = [], 0
        while i + 2 <= len(values):
            w, h = values[i], values[i + 1]
            pixels = values[i + 2:i + 2 + w * h]
            if len(pixels) != w * h:
                break
            rgba = bytearray()
            for p in pixels:
                rgba += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255))
            icons.append((w, h, bytes(rgba)))
            i += 2 + w * h
        return icons

    def geometry(self):
        """The client area as {"x", "y", "width", "height"} (root coordinates)."""
        out = self.display.x("xwininfo", "-id", str(self.id))
        def field_(label):
            m = re.search(rf"{label}:\s+(-?\d+)", out)
            if not m:
                raise HarnessError(f"xwininfo gave no {label}: {out}")
            return int(m.group(1))
        return {"x": field_("Absolute upper-left X"), "y": field_("Absolute upper-left Y"),
                "width": field_("Width"), "height": field_("Height")}

    def size(self):
        g = self.geometry()
        return g["width"], g["height"]

    # -- actions

    def unmaximize(self):
        self.display.x("wmctrl", "-i", "-r", hex(self.id), "-b",
                       "remove,maximized_vert,maximized_horz")

    def maximize(self):
        self.display.x("wmctrl", "-i", "-r", hex(self.id), "-b", "add,maximized_vert,maximized_horz")

    def resize(self, width, height):
        """Asks for a client size through the window manager, as a user's drag would."""
        self.display.x("wmctrl", "-i", "-r", hex(self.id), "-e", f"0,-1,-1,{width},{height}")

    def activate(self):
        self.display.x("xdotool", "windowactivate", "--sync", str(self.id), check=False)

    def key(self, *keys):
        """Activates the window and presses keys (xdotool names: "ctrl+r", "F5", "Return") as
        the keyboard does. Not with --window: that sends synthetic events, which GTK drops."""
        self.activate()
        self.display.x("xdotool", "key", "--clearmodifiers", *keys)

    def close(self):
        """Closes the window the way its close button does: through the window manager."""
        self.display.x("wmctrl", "-i", "-c", hex(self.id))

    def exists(self):
        out = self.display.x("xwininfo", "-id", str(self.id), check=False)
        return "Map State: IsViewable" in out

    def screenshot(self):
        """The client area's pixels as (width, height, rgb bytes)."""
        return _x_screenshot(self.display.name, self.id)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def _x_screenshot(display_name, wid):
    # Xlib through ctypes: the image tools are not part of the test dependencies.
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDestroyImage = None  # a macro in Xlib: free through the image's own function instead
    x11.XFree.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise HarnessError(f"cannot open display {display_name}")
    try:
        attrs = (ctypes.c_int * 64)()  # XWindowAttributes begins with x, y, width, height
        if not x11.XGetWindowAttributes(dpy, wid, attrs):
            raise HarnessError(f"no such window 0x{wid:x}")
        width, height = attrs[2], attrs[3]
        image = x11.XGetImage(dpy, wid, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise HarnessError(f"cannot read the pixels of window 0x{wid:x}")
        img = image.contents
        if img.bits_per_pixel != 32:
            raise HarnessError(f"unexpected {img.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(img.data, img.bytes_per_line * height)
        rgb = bytearray()
        for row in range(height):
            line = raw[row * img.bytes_per_line:row * img.bytes_per_line + width * 4]
            for i in range(0, len(line), 4):  # little-endian BGRX
                rgb += bytes((line[i + 2], line[i + 1], line[i]))
        x11.XFree(img.data)
        x11.XFree(image)
        return width, height, bytes(rgb)
    finally:
        x11.XCloseDisplay(dpy)
