"""Headless Chromium driven over the DevTools protocol (on a pipe), and the site served over HTTP."""
import fcntl
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def chromium_path():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def require_site(site):
    """The site that web.build_site made; when that was skipped (no toolchain), so is this."""
    if not os.path.isfile(os.path.join(site, "kaleidoscope.wasm")):
        print(f"no web site at {site} (the web build was skipped): skipped", file=sys.stderr)
        sys.exit(SKIP)


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                      ".js": "text/javascript", ".mjs": "text/javascript"}

    endless = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        chunk = self.endless.get(self.path)
        if chunk is None:
            try:
                super().do_GET()
            except (BrokenPipeError, ConnectionResetError):
                pass  # the page read no further: the bounded reads stop early
            return
        # A response that never ends, until the page stops reading it.
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        try:
            while True:
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server:
    """Serves `root` on 127.0.0.1 (a free port) with no special headers, as any static server would;
    `endless` maps paths to a chunk that their response repeats for ever."""

    def __init__(self, root, endless=None):
        handler = functools.partial(type("Handler", (_QuietHandler,), {"endless": endless or {}}), directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Browser:
    """One headless Chromium; commands go to the page target opened by `open`."""

    def __init__(self, extra_flags=()):
        exe = chromium_path()
        if exe is None:
            print("chromium is missing: skipped", file=sys.stderr)
            sys.exit(SKIP)
        self.profile = tempfile.mkdtemp(prefix="kaleido-chromium-")
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        flags = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                 "--disable-extensions", "--disable-background-networking", "--mute-audio",
                 "--autoplay-policy=no-user-gesture-required", "--remote-debugging-pipe",
                 f"--user-data-dir={self.profile}", *extra_flags, "about:blank"]

        def wire():
            # Out of the way first, so neither end is overwritten by the other's dup2;
            # dup2 onto 3 and 4 then leaves them open across exec.
            high_r = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        self.proc = subprocess.Popen([exe, *flags], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=wire, close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b""
        self.next_id = 1
        self.events = []
        self.session = None

    def _send(self, method, params=None, session=None):
        msg_id = self.next_id
        self.next_id += 1
        msg = {"id": msg_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        return msg_id

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_child, 1 << 20)
            if not chunk:
                raise RuntimeError("chromium went away")
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session="page"):
        sid = self.session if session == "page" else session
        msg_id = self._send(method, params, sid)
        while True:
            msg = self._read()
            if msg.get("id") == msg_id:
                if "error" in msg:
                    raise RuntimeError(f"{method}: {msg['error']}")
                return msg.get("result", {})
            self.events.append(msg)

    def open(self, url):
        """A new tab at `url` (the previous one is closed), which later calls talk to."""
        if self.session:
            self.call("Target.closeTarget", {"targetId": self.target}, session=None)
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=None)["targetId"]
        self.target = target
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=None)["sessionId"]
        self.call("Runtime.enable")
        self.call("Page.enable")
        self.call("Page.navigate", {"url": url})

    def evaluate(self, expression, await_promise=True):
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": await_promise, "userGesture": True,
                                                "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=60, what=None):
        """Polls a page expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except RuntimeError:
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(what or expression)
            time.sleep(0.05)

    def console_messages(self):
        out = []
        for e in self.events:
            if e.get("method") == "Runtime.consoleAPICalled":
                out.append(" ".join(str(a.get("value", a.get("description", ""))) for a in e["params"]["args"]))
            elif e.get("method") == "Runtime.exceptionThrown":
                out.append(str(e["params"]["exceptionDetails"]))
        return out

    def key(self, key, code, key_code, text=None):
        base = {"key": key, "code": code, "windowsVirtualKeyCode": key_code, "nativeVirtualKeyCode": key_code}
        down = {"type": "keyDown" if text else "rawKeyDown", **base}
        if text:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", down)
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", **base})

    def set_file(self, selector, path):
        """Chooses `path` in the file input at `selector`, as a visitor would."""
        doc = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": doc, "selector": selector})["nodeId"]
        self.call("DOM.setFileInputFiles", {"files": [path], "nodeId": node})

    def click(self, selector):
        self.evaluate(f"document.querySelector({json.dumps(selector)}).click()")

    def close(self):
        try:
            self._send("Browser.close")
            self.proc.wait(timeout=10)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_child)
        os.close(self.from_child)
        shutil.rmtree(self.profile, ignore_errors=True)
