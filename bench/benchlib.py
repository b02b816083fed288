"""What the benchmark drivers share: the harness on the import path (the
platform stand-in's client, the process tree), the head of a measuring page,
and starting and stopping the programs they measure."""

import contextlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

from platform import PlatformServer  # noqa: E402,F401  (the stand-in's client)
from proc_tree import descendants  # noqa: E402,F401

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"

# The head of a panel page that measures: it reports to the stand-in through
# report(v), tells the shell it is ready (the shell then shows its main window)
# and waits until it is visible. The rest of the page follows inside the same
# async function, and closes it.
PAGE_HEAD = """<!doctype html><html><head><meta charset="utf-8">
<meta name="varlo-splash" content="manual"></head><body><script>
(async function () {
  var ipc = window.__VARLO_IPC__;
  function report(v) {
    return fetch("/__report", {method: "POST", body: JSON.stringify(v)});
  }
  if (!ipc) { await report({error: "no bridge"}); return; }
  ipc.invoke("varlo_app_ready", {}).catch(function () {});
  var end = Date.now() + 40000;
  while (document.visibilityState !== "visible" && Date.now() < end) {
    await new Promise(function (r) { setTimeout(r, 50); });
  }
"""


def stop(proc):
    """Ends `proc`: asked first, killed after 10 s."""
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@contextlib.contextmanager
def running(argv, env):
    """`argv` started with `env` and no standard streams, stopped on leaving."""
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        yield proc
    finally:
        stop(proc)
