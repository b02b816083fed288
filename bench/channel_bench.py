"""The command channel's benchmark: the round trip of a small command and the
delivery of a 2 MiB string argument through the shell's channel, beside the
same through a bare WebKitGTK channel (varlo-bench-bare: same scheme, same page
bridge, same engine switches, a maximized window of the same size, answered at
once), with the same page from the platform stand-in.

Each round starts one fresh process of each program, in an order that turns
by one place from round to round, so that every program takes every place in
the round equally often and a drift of the machine falls on all sides alike. A third program, the bare channel
that also decodes each body with the shell's own decoder (varlo-bench-bare
--parse), shows how much of the difference is the decoding of the arguments.

The shell runs twice in each round. Every ratio is the median over rounds of
the shell's figure divided by the other program's figure of the same round,
with the spread of those paired ratios (10th to 90th percentile). Beside them
stands the shell against itself: its first run of each round divided by its
second. A difference smaller than that spread is not resolved.

The page waits until it is visible (the shell shows its main window once the
page reports ready), warms up, then measures:
- small: "plugin:app|name" with {} arguments, 2000 calls one after another, in
  blocks of 100: milliseconds per call, the median block and the best block;
- large: the same command with {data: <2 MiB text>}, 30 calls: milliseconds
  per call (median and best) and MiB/s of argument delivered (median).
On a shared machine the best figures are the steadier: a busy neighbour only
ever makes a block slower.
The page clock is performance.now(); its resolution, measured in the page, is
printed, and every timed interval is many times longer than it.
Run through bench/run, which gives it a display and a private home.
"""

import argparse
import json
import os
import statistics
import sys
import time

from benchlib import PAGE_HEAD, PANEL, PlatformServer, running

BLOCK, BLOCKS = 100, 20
LARGE_CALLS = 30
LARGE_BYTES = 2 * 1024 * 1024

PAGE = PAGE_HEAD + """  // The clock's step: the smallest non-zero difference of successive readings.
  var step = Infinity;
  for (var i = 0, last = performance.now(); i < 200000; i++) {
    var now = performance.now();
    if (now > last) { step = Math.min(step, now - last); last = now; }
  }
  async function calls(n, args) {
    var t0 = performance.now();
    for (var i = 0; i < n; i++) {
      var v = await ipc.invoke("plugin:app|name", args);
      if (v !== "Varlo-wendrel") throw "unexpected answer " + JSON.stringify(v);
    }
    return (performance.now() - t0) / n;
  }
  try {
    await calls(500, {});
    var blocks = [];
    for (var b = 0; b < %(blocks)d; b++) blocks.push(await calls(%(block)d, {}));
    var alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    var data = alphabet.repeat(%(bytes)d / alphabet.length);
    await calls(5, {data: data});
    var large = [];
    for (var k = 0; k < %(large)d; k++) large.push(await calls(1, {data: data}));
    await report({small_ms: blocks, large_ms: large, visible: document.visibilityState,
                  clock_ms: step, isolated: self.crossOriginIsolated, body_bytes: JSON.stringify({data: data}).length});
  } catch (e) {
    await report({error: String(e)});
  }
})();
</script></body></html>""" % {"blocks": BLOCKS, "block": BLOCK, "bytes": LARGE_BYTES,
                              "large": LARGE_CALLS}


def run_once(platform, argv, env, timeout=120.0):
    before = len(platform.reports())
    with running(argv, env) as proc:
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


def summarise(report):
    if "error" in report:
        raise RuntimeError("the page failed: " + report["error"])
    large = statistics.median(report["large_ms"])
    return {
        "small_ms": statistics.median(report["small_ms"]),
        "small_best_ms": min(report["small_ms"]),
        "large_ms": large,
        "large_best_ms": min(report["large_ms"]),
        "large_mib_s": (LARGE_BYTES / (1024 * 1024)) / (large / 1000.0),
        "visible": report["visible"],
        "clock_ms": report["clock_ms"], "isolated": report.get("isolated"),
    }


def spread(values):
    """(median, 10th percentile, 90th percentile)."""
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=10, method="inclusive")
    return statistics.median(values), q[0], q[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--rounds", type=int, default=16,
                        help="paired rounds (at least 15; a multiple of 4 gives every program "
                        "every place equally often)")
    parser.add_argument("--shell", help="another shell binary to measure (default: the build's)")
    args = parser.parse_args()
    shell = args.shell or os.path.join(args.build, "src", "main", "varlo-wendrel-test")
    bare = os.path.join(args.build, "bench", "varlo-bench-bare")
    for program in (shell, bare):
        if not os.access(program, os.X_OK):
            sys.exit("no %s: build the targets varlo-wendrel-test and varlo-bench-bare" % program)

    channels = (("shell", [shell]), ("bare", [bare, PANEL]), ("decode", [bare, "--parse", PANEL]),
                ("shell2", [shell]))
    results = {name: [] for name, _ in channels}
    clock = []
    with PlatformServer() as platform:
        platform.page(PANEL, PAGE, headers={"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"})
        env = dict(os.environ, VARLO_SHARED_SIGNIN="0", **platform.env())
        for n in range(args.rounds):
            order = channels[n % len(channels):] + channels[:n % len(channels)]
            for name, argv in order:
                figures = summarise(run_once(platform, argv, env))
                results[name].append(figures)
                clock.append(figures["clock_ms"])
                print("round %2d %-6s  small %.4f ms/call   2 MiB %.2f ms/call = %.0f MiB/s"
                      "   page %s" % (n + 1, name, figures["small_ms"], figures["large_ms"],
                                      figures["large_mib_s"], figures["visible"]), flush=True)

    print()
    print("page clock step: %.4f ms at most" % max(clock))
    print("%-16s %10s %10s %10s   %-22s %-22s %s" % (
        "(median rounds)", "shell", "bare", "decode", "shell/bare [p10-p90]",
        "shell/decode [p10-p90]", "shell/shell2 [p10-p90]"))
    for label, key, fmt in (("small round trip", "small_ms", "%7.4f ms"),
                            ("  best block", "small_best_ms", "%7.4f ms"),
                            ("2 MiB argument", "large_ms", "%7.2f ms"),
                            ("  best call", "large_best_ms", "%7.2f ms")):
        shell_v = [r[key] for r in results["shell"]]
        cols = [fmt % statistics.median(r[key] for r in results[name]) for name, _ in channels]
        paired = [spread([s / o[key] for s, o in zip(shell_v, results[other])])
                  for other in ("bare", "decode", "shell2")]
        print("%-16s %s   %s" % (label, " ".join(cols[:3]), " ".join(
            "%-22s" % ("%.3f [%.3f-%.3f]" % p) for p in paired)))
    rates = [statistics.median(r["large_mib_s"] for r in results[name]) for name, _ in channels[:3]]
    print("%-16s %s" % ("2 MiB delivery", " ".join("%6.0f MiB/s" % r for r in rates)))
    print(json.dumps(results))


if __name__ == "__main__":
    main()
