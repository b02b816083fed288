"""The command channel's benchmark: the round trip of a small command and the
delivery rate of a 2 MiB string argument through the shell's channel, beside
the same through a bare WebKitGTK channel (varlo-bench-bare: same scheme, same
page bridge, answered at once), with the same page from the platform stand-in.

The two programs take turns, a few rounds each, in one run; each round is a
fresh process. A third column, the bare channel that also reads each body as
JSON (varlo-bench-bare --parse), shows how much of the difference is the
decoding of the arguments. The page waits until it is visible (the shell shows its main
window once the page reports ready), warms up, then measures:
- small: "plugin:app|name" with {} arguments, 1000 calls one after another, in
  blocks of 50 (the page clock is coarse): milliseconds per call;
- large: the same command with {data: <2 MiB text>}, 20 calls: milliseconds per
  call and MiB/s of argument delivered.
Run through bench/run, which gives it a display and a private home.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))

from platform import PlatformServer  # noqa: E402  (the stand-in's client)

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"
BLOCK, BLOCKS = 50, 20
LARGE_CALLS = 20
LARGE_BYTES = 2 * 1024 * 1024

PAGE = """<!doctype html><html><head><meta charset="utf-8">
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
  var small = {};
  async function calls(n, args) {
    var t0 = performance.now();
    for (var i = 0; i < n; i++) {
      var v = await ipc.invoke("plugin:app|name", args);
      if (v !== "Varlo-wendrel") throw "unexpected answer " + JSON.stringify(v);
    }
    return (performance.now() - t0) / n;
  }
  try {
    await calls(200, {});
    var blocks = [];
    for (var b = 0; b < %(blocks)d; b++) blocks.push(await calls(%(block)d, {}));
    var alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    var data = alphabet.repeat(%(bytes)d / alphabet.length);
    await calls(3, {data: data});
    var large = [];
    for (var k = 0; k < %(large)d; k++) large.push(await calls(1, {data: data}));
    await report({small_ms: blocks, large_ms: large, visible: document.visibilityState,
                  body_bytes: JSON.stringify({data: data}).length});
  } catch (e) {
    await report({error: String(e)});
  }
})();
</script></body></html>""" % {"blocks": BLOCKS, "block": BLOCK, "bytes": LARGE_BYTES,
                              "large": LARGE_CALLS}


def run_once(platform, argv, env, timeout=120.0):
    before = len(platform.reports())
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + timeout
        while True:
            reports = platform.reports()
            if len(reports) > before:
                return reports[before]
            if proc.poll() is not None:
                raise RuntimeError("%s ended with %s" % (argv[0], proc.returncode))
            if time.monotonic() > deadline:
                raise RuntimeError("%s gave no figures in %d s" % (argv[0], timeout))
            time.sleep(0.1)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def summarise(report):
    if "error" in report:
        raise RuntimeError("the page failed: " + report["error"])
    large = statistics.median(report["large_ms"])
    return {
        "small_ms": statistics.median(report["small_ms"]),
        "small_best_ms": min(report["small_ms"]),
        "large_ms": large,
        "large_mib_s": (LARGE_BYTES / (1024 * 1024)) / (large / 1000.0),
        "visible": report["visible"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--rounds", type=int, default=3, help="rounds per channel")
    args = parser.parse_args()
    shell = os.path.join(args.build, "src", "main", "varlo-wendrel-test")
    bare = os.path.join(args.build, "bench", "varlo-bench-bare")
    for program in (shell, bare):
        if not os.access(program, os.X_OK):
            sys.exit("no %s: build the targets varlo-wendrel-test and varlo-bench-bare" % program)

    channels = (("shell", [shell]), ("bare", [bare, PANEL]), ("bare+json", [bare, "--parse", PANEL]))
    results = {name: [] for name, _ in channels}
    with PlatformServer() as platform:
        platform.page(PANEL, PAGE)
        env = dict(os.environ, VARLO_SHARED_SIGNIN="0", **platform.env())
        for n in range(args.rounds):
            for name, argv in channels:
                figures = summarise(run_once(platform, argv, env))
                results[name].append(figures)
                print("round %d %-9s  small %.3f ms/call (best block %.3f)   2 MiB %.2f ms/call"
                      " = %.0f MiB/s   page %s" % (n + 1, name, figures["small_ms"],
                                                   figures["small_best_ms"], figures["large_ms"],
                                                   figures["large_mib_s"], figures["visible"]),
                      flush=True)

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    print()
    print("%-18s %12s %12s %12s   %s" % ("(medians of rounds)", "shell", "bare", "bare+json",
                                         "shell/bare"))
    ratios = []
    for label, key, unit, fmt in (("small round trip", "small_ms", "ms", "%9.3f"),
                                  ("2 MiB argument", "large_ms", "ms", "%9.2f")):
        row = [median(name, key) for name, _ in channels]
        ratios.append(row[0] / row[1])
        print("%-18s %s   %.2f" % (label, " ".join((fmt % v) + " " + unit for v in row),
                                   ratios[-1]))
    rates = [median(name, "large_mib_s") for name, _ in channels]
    print("%-18s %s" % ("2 MiB delivery", " ".join("%6.0f MiB/s" % r for r in rates)))
    worst = max(ratios)
    print("goal: the shell's channel costs at most 1.25x the bare one: %s (%.2fx)" %
          ("met" if worst <= 1.25 else "NOT met", worst))
    print(json.dumps(results))


if __name__ == "__main__":
    main()
