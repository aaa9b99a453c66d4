#!/usr/bin/env python3
"""Both ways the web view draws: the one chosen for this machine (without GL when there is no
GPU render node), and GL compositing, which a user's own WebKit variable forces. Either way the
page is drawn, WebGL works and animation frames arrive."""

import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

# A green page with a WebGL canvas: the canvas is cleared to red and a blue triangle is drawn
# over its middle, then read back; 60 animation frames, then the report.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><script src="/__harness.js"></script>
<style>html, body { margin: 0; background: #00ff00; }</style></head><body>
<canvas id="c" width="64" height="64"></canvas>
<script>
function webgl() {
  const gl = document.getElementById('c').getContext('webgl', {preserveDrawingBuffer: true});
  if (!gl) return {context: false};
  const shader = (type, source) => {
    const s = gl.createShader(type);
    gl.shaderSource(s, source);
    gl.compileShader(s);
    return s;
  };
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER,
      'attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
      'precision mediump float; void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }'));
  gl.linkProgram(program);
  gl.useProgram(program);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, 0, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  gl.clearColor(1, 0, 0, 1);
  gl.clear(gl.COLOR_BUFFER_BIT);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  const pixel = (x, y) => {
    const px = new Uint8Array(4);
    gl.readPixels(x, y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return Array.from(px);
  };
  return {context: true, linked: gl.getProgramParameter(program, gl.LINK_STATUS),
          corner: pixel(63, 63), middle: pixel(32, 16)};
}
const stamps = [];
function tick(t) {
  stamps.push(t);
  if (stamps.length < 60) requestAnimationFrame(tick);
  else e2eReport({kind: 'drawn', webgl: webgl(), stamps,
                  visibility: document.visibilityState});
}
requestAnimationFrame(tick);
</script></body></html>"""

GL_LINE = "rendering: no GPU render node (/dev/dri/renderD*): the web view draws without GL"
# WebKit's variables that choose its renderer; the launches below start without any of them.
WEBKIT_RENDERER_VARIABLES = [
    "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER",
    "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_WEB_RENDER_DEVICE_FILE",
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING"]


def web_process(app, other_than=None):
    """The pid of the program's web process (one that is not `other_than`)."""
    def find():
        return next((pid for pid, _, ppid in e2e.processes()
                     if ppid == app.pid and pid != other_than
                     and e2e.command_name(pid) == e2e.WEB_PROCESS), None)
    return e2e.until(find, 20, "the web process")


def web_process_threads(app, other_than=None):
    """The thread names of the program's web process."""
    return e2e.until(lambda: e2e.thread_names(web_process(app, other_than)), 20,
                     "the web process's threads")


class RenderingTest(e2e.TestCase):
    def setUp(self):
        super().setUp()
        self.serve("app.talvo.test", {"/app/water": PAGE})

    def run_page(self, env):
        """Launches with `env`, waits for the page's report, and checks what every path must
        give: the green page on screen, a working WebGL context, 60 animation frames in order.
        Returns the app (still running), its report and its web process's threads."""
        app = self.launch(env=dict({v: None for v in WEBKIT_RENDERER_VARIABLES}, **env))
        win = app.window()
        report = self.wait_report(lambda r: r["kind"] == "drawn", timeout=60)
        gl = report["webgl"]
        self.assertTrue(gl["context"], "no WebGL context")
        self.assertTrue(gl["linked"], "the shaders did not link")
        self.assertEqual(gl["corner"], [255, 0, 0, 255], "the clear colour is not read back")
        self.assertEqual(gl["middle"], [0, 0, 255, 255], "the triangle is not drawn")
        stamps = report["stamps"]
        self.assertEqual(len(stamps), 60)
        self.assertEqual(stamps, sorted(stamps))
        self.assertGreater(stamps[-1], stamps[0], "the frames carry the same time")
        self.assertEqual(report["visibility"], "visible")

        def green_below_the_canvas():
            w, h, rgb = win.screenshot()
            # Far from the canvas in the top-left corner: the page's own background.
            at = ((h * 3 // 4) * w + w // 2) * 3
            return rgb[at:at + 3] == b"\x00\xff\x00"
        e2e.until(green_below_the_canvas, 20, "the green page on screen")
        return app, report, web_process_threads(app)

    def close(self, app):
        app.window().close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def test_the_machines_own_path(self):
        app, _, threads = self.run_page({})
        without_gl = not e2e.has_render_node()
        lines = [ln for ln in app.stderr.splitlines() if GL_LINE in ln]
        self.assertEqual(len(lines), 1 if without_gl else 0, app.stderr)
        compositing = [t for t in threads if "Compositor" in t]
        if without_gl:
            # No GL compositing: neither the compositor's threads nor a software GL driver's
            # until a page asks for WebGL, whose context is the page's own.
            self.assertEqual(compositing, [], threads)
        else:
            self.assertNotEqual(compositing, [], threads)
        self.close(app)

    def test_a_web_process_started_after_a_crash_draws_the_same_way(self):
        # The choice is the window's, not the first web process's: the environment it was
        # made with is gone by then.
        app, _, threads = self.run_page({})
        crashed = web_process(app)
        before = [t for t in threads if "Compositor" in t]
        self.session.server.reset()
        self.serve("app.talvo.test", {"/app/water": PAGE})
        os.kill(crashed, signal.SIGKILL)
        report = self.wait_report(lambda r: r["kind"] == "drawn", timeout=60)
        self.assertTrue(report["webgl"]["context"])
        self.assertEqual(len(report["stamps"]), 60)
        after = [t for t in web_process_threads(app, other_than=crashed) if "Compositor" in t]
        self.assertEqual(bool(after), bool(before), (before, after))
        self.close(app)

    def test_a_users_own_variable_forces_gl_compositing(self):
        # "0": the user asks WebKit not to turn compositing off, which is the GL path.
        app, _, threads = self.run_page({"WEBKIT_DISABLE_COMPOSITING_MODE": "0"})
        self.assertNotIn(GL_LINE, app.stderr)
        self.assertNotEqual([t for t in threads if "Compositor" in t], [], threads)
        self.close(app)

    def test_any_users_renderer_variable_leaves_the_choice_to_webkit(self):
        # The user's choice of renderer stands whatever it is, and the page still draws.
        app, _, _ = self.run_page({"WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
        self.assertNotIn(GL_LINE, app.stderr)
        self.close(app)


if __name__ == "__main__":
    e2e.main()
