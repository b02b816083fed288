"""Drives the real shell binary under the test display: starts it, follows its
standard error, and reads its windows' state from the X server."""

import os
import re
import subprocess
import threading
import time

BINARY = os.environ.get("VARLO_SHELL_BINARY", "")


class Shell:
    def __init__(self, args=(), env=None, binary=None):
        self.binary = binary or BINARY
        full_env = dict(os.environ)
        full_env.update(env or {})
        for k, v in list(full_env.items()):
            if v is None:
                del full_env[k]
        self.env = full_env
        self.args = list(args)
        self.lines = []
        self.out_lines = []
        self._cond = threading.Condition()
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([self.binary] + self.args, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        threading.Thread(target=self._read, args=(self.proc.stderr, self.lines),
                         daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.out_lines),
                         daemon=True).start()
        return self

    def _read(self, stream, into):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                into.append(line)
                self._cond.notify_all()

    def wait_line(self, pattern, timeout=20.0):
        """The first stderr line matching pattern (a regex), waiting for it."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.lines:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line matching %r in %r" % (pattern, self.lines))
                self._cond.wait(left)

    def wait_exit(self, timeout=20.0):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            for stream in (self.proc.stdout, self.proc.stderr):
                if stream:
                    stream.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # Windows, read from the X server. The shell sets each window's role to its label.
    def window_ids(self):
        r = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name", ""],
                           capture_output=True, text=True)
        return [int(x) for x in r.stdout.split()]

    def window(self, label, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            for wid in self.window_ids():
                if window_role(wid) == label:
                    return X11Window(wid)
            if time.monotonic() > deadline:
                raise AssertionError("no window labelled %r" % label)
            time.sleep(0.1)

    def has_window(self, label):
        return any(window_role(w) == label for w in self.window_ids())


def xprop(wid, *props):
    r = subprocess.run(["xprop", "-id", str(wid)] + list(props), capture_output=True, text=True)
    return r.stdout


def window_role(wid):
    m = re.search(r'WM_WINDOW_ROLE\(STRING\) = "(.*)"', xprop(wid, "WM_WINDOW_ROLE"))
    return m.group(1) if m else None


class X11Window:
    def __init__(self, wid):
        self.wid = wid

    def info(self):
        return subprocess.run(["xwininfo", "-id", str(self.wid)], capture_output=True,
                              text=True).stdout

    def geometry(self):
        """(x, y, width, height) of the client area on the screen."""
        i = self.info()
        get = lambda k: int(re.search(k + r":\s+(-?\d+)", i).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
                get("Height"))

    def viewable(self):
        return "IsViewable" in self.info()

    def states(self):
        out = xprop(self.wid, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_(\w+)", out))

    def title(self):
        r = subprocess.run(["xdotool", "getwindowname", str(self.wid)], capture_output=True)
        return r.stdout.decode("utf-8", "replace").rstrip("\n") if r.returncode == 0 else None

    def decorated(self):
        # GTK asks for no decorations through the Motif hints (flags, functions, decorations).
        out = xprop(self.wid, "_MOTIF_WM_HINTS")
        m = re.search(r"= (.*)", out)
        if not m:
            return True
        fields = [int(x.strip(), 0) for x in m.group(1).split(",")]
        return not (fields[0] & 2 and fields[2] == 0)

    def focused(self):
        out = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout
        return out.strip() == str(self.wid)

    def screenshot(self, path):
        subprocess.run(["import", "-window", str(self.wid), path], check=True)


def wait_until(pred, timeout=10.0, step=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


# Page agents: a test page that runs, step by step, the shell commands and page
# expressions a test hands it, and posts what it saw to "/__report" on its own
# host. Each load of the page first reports itself ("hello": its address, the
# shell's page globals, its cookies), then polls "/__agent/<tag>" for a job.
#
#     panel = PageAgent(platform, "panel")
#     platform.page(PANEL_URL, agent_page("panel"))
#     ... start the shell ...
#     hello = panel.wait_hello()
#     panel.run([["invoke", "varlo_signin_state", {}], ["eval", "document.cookie"]])
#     -> [{"ok": {"signed_in": False}}, {"ok": ""}]

AGENT_SCRIPT = r"""
(async function () {
  var tag = AGENT_TAG;
  var load = Math.random().toString(36).slice(2);
  function report(value) {
    value.tag = tag;
    value.load = load;
    return fetch("/__report", { method: "POST", headers: { "Content-Type": "text/plain" },
                                body: JSON.stringify(value) }).catch(function () {});
  }
  async function job() {
    try {
      var r = await fetch("/__agent/" + tag + "?n=" + Date.now(), { cache: "no-store" });
      return r.ok ? await r.json() : null;
    } catch (e) { return null; }
  }
  async function step(s) {
    try {
      if (s[0] === "invoke") {
        if (!window.__VARLO_IPC__) return { err: "no bridge" };
        return await window.__VARLO_IPC__.invoke(s[1], s[2]).then(
          function (v) { return { ok: v === undefined ? null : v }; },
          function (e) { return { err: typeof e === "string" ? e : "not a text: " + String(e) }; });
      }
      var v = await (0, eval)(s[1]);
      return { ok: v === undefined ? null : v };
    } catch (e) { return { thrown: String(e && e.stack || e) }; }
  }
  // A job already posted when this page loads belongs to an earlier page.
  var first = await job();
  var seen = first && typeof first.seq === "number" ? first.seq : 0;
  await report({ kind: "hello", href: location.href,
                 panel: window.__VL_PANEL_URL === undefined ? null : window.__VL_PANEL_URL,
                 bridge: !!window.__VARLO_IPC__, cookie: document.cookie });
  for (;;) {
    var j = await job();
    if (j && typeof j.seq === "number" && j.seq > seen) {
      seen = j.seq;
      var results = [];
      for (var i = 0; i < j.steps.length; i++) results.push(await step(j.steps[i]));
      await report({ kind: "done", seq: j.seq, results: results });
    }
    await new Promise(function (r) { setTimeout(r, 80); });
  }
})();
"""


def agent_page(tag, title="agent"):
    """An HTML page that runs a PageAgent's jobs under `tag`."""
    import json as _json
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>%s</title></head><body>"
            "<script>var AGENT_TAG = %s;\n%s</script></body></html>"
            % (title, _json.dumps(tag).replace("</", "<\\/"), AGENT_SCRIPT))


class PageAgent:
    """The test's side of the agent pages tagged `tag`, on any host."""

    def __init__(self, platform, tag):
        self.platform, self.tag, self.seq = platform, tag, 0
        self._post({"seq": 0, "steps": []})

    def _post(self, job):
        self.platform.route("/__agent/" + self.tag,
                            [{"status": 200, "json": job,
                              "headers": {"Cache-Control": "no-store"}}], method="GET")

    def _mine(self, kind):
        return [r for r in self.platform.reports()
                if isinstance(r, dict) and r.get("tag") == self.tag and r.get("kind") == kind]

    def hellos(self):
        """Every load of the page so far, in order."""
        return self._mine("hello")

    def wait_hello(self, n=1, timeout=30.0):
        """The n-th load's hello (1 is the first), waiting for it."""
        return wait_until(lambda: (self.hellos()[n - 1:n] or [None])[0], timeout=timeout,
                          step=0.05, what="load %d of the page %r" % (n, self.tag))

    def post(self, steps):
        """Hands the page a job without waiting for it (for a step after which the
        page may be gone); returns the job's number."""
        self.seq += 1
        self._post({"seq": self.seq, "steps": steps})
        return self.seq

    def results(self, seq):
        """The results of job `seq` if the page has reported them, else None."""
        done = [r for r in self._mine("done") if r.get("seq") == seq]
        return done[0]["results"] if done else None

    def run(self, steps, timeout=30.0):
        """Hands the page the steps (["invoke", name, args] or ["eval", expression])
        and returns one result per step: {"ok": value}, {"err": rejection text}
        or {"thrown": text}."""
        seq = self.post(steps)
        done = wait_until(
            lambda: next((r for r in self._mine("done") if r.get("seq") == seq), None),
            timeout=timeout, step=0.05, what="job %d of the page %r" % (seq, self.tag))
        return done["results"]

    def call(self, name, args=None, timeout=30.0):
        """The result of one command invoked from the page."""
        return self.run([["invoke", name, {} if args is None else args]], timeout)[0]
