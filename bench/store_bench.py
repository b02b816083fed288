"""The store install's benchmark: a 256 MiB AppImage installed through the
whole store bridge (download with the page's credentials, 2 MiB base64 chunks
through the command channel, the install into ~/Applications), beside the same
download fetched by a bare page of the same shell that only reads the body.
Both come from the local platform stand-in, in the same run, taking turns, a
fresh shell each round.

Reported per side: MiB/s (the bridge: from its first "downloading" to
"installed"; the bare page: from the fetch to the end of the body) and the peak
resident memory (VmHWM) of the shell's web processes and of the shell itself.
Run through bench/run-store, which gives it a display and a private home;
VARLO_BENCH_TRACE=1 also prints the resident memory of both every half second.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

from benchlib import PlatformServer, descendants, running

STORE = "https://app.varlo.test/app/bazlo-desktop"
BARE = "https://app.varlo.test/app/bare-fetch"
PACKAGE = "https://dl.varlo.test/pkg/Varlo-Bench.AppImage"
COOKIE = "bazlo_session=bench"
MiB = 1024 * 1024

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script>
var replies = [];
addEventListener("message", function (e) {
  if (e.source === window && e.data && e.data.varloBazloReply === 1) replies.push(e.data);
});
</script></head><body><script>
(async function () {
  function report(v) {
    return fetch("/__report", {method: "POST", body: JSON.stringify(v)});
  }
  var url = %(url)s, size = %(size)d;
  await new Promise(function (r) { setTimeout(r, 1500); });  // the page settles
  try {
    if (location.pathname === "/app/bare-fetch") {
      var t0 = performance.now();
      var response = await fetch(url, {credentials: "include"});
      var reader = response.body.getReader(), received = 0;
      for (;;) {
        var step = await reader.read();
        if (step.done) break;
        received += step.value.length;
      }
      await report({ms: performance.now() - t0, bytes: received, state: "read"});
      return;
    }
    var t0 = null, t1 = null;
    window.postMessage({varloBazlo: 1, op: "install", key: "bench", url: url, size: size}, "*");
    var end = Date.now() + 600000;
    for (;;) {
      var mine = replies.filter(function (r) { return r.op === "state"; });
      mine.forEach(function (r) {
        if (r.state === "downloading" && t0 === null) t0 = r.__at;
      });
      var last = mine[mine.length - 1];
      if (last && ["installed", "failed", "cancelled"].indexOf(last.state) >= 0) {
        await report({ms: last.__at - t0, bytes: size, state: last.state, reason: last.reason});
        return;
      }
      if (Date.now() > end) { await report({error: "no end"}); return; }
      await new Promise(function (r) { setTimeout(r, 20); });
    }
  } catch (e) {
    await report({error: String(e)});
  }
})();
// The moment each reply arrived.
addEventListener("message", function (e) {
  if (e.source === window && e.data && e.data.varloBazloReply === 1) {
    replies[replies.length - 1].__at = performance.now();
  }
});
</script></body></html>"""


def peak_kib(pid, field="VmHWM:"):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def run_once(platform, shell, start, timeout=600.0):
    root = tempfile.mkdtemp(prefix="bazlo-bench-")
    home, tmp = os.path.join(root, "home"), os.path.join(root, "tmp")
    os.mkdir(home, 0o700)
    os.mkdir(tmp, 0o700)
    env = dict(os.environ, VARLO_SHARED_SIGNIN="0", HOME=home, TMPDIR=tmp, **platform.env())
    before = len(platform.reports())
    try:
        with running([shell, start], env) as proc:
            deadline = time.monotonic() + timeout
            web_peak = 0
            trace = os.environ.get("VARLO_BENCH_TRACE")
            last_trace = 0
            while True:
                for pid in descendants(proc.pid):
                    if command_name(pid).startswith("WebKitWebProces"):
                        web_peak = max(web_peak, peak_kib(pid))
                        if trace and time.monotonic() - last_trace > 0.5:
                            last_trace = time.monotonic()
                            print("  rss web %d MiB shell %d MiB" % (
                                peak_kib(pid, "VmRSS:") // 1024,
                                peak_kib(proc.pid, "VmRSS:") // 1024), flush=True)
                reports = platform.reports()
                if len(reports) > before:
                    report = reports[before]
                    report["web_peak_mib"] = web_peak / 1024.0
                    report["shell_peak_mib"] = peak_kib(proc.pid) / 1024.0
                    return report
                if proc.poll() is not None:
                    raise RuntimeError("the shell ended with %s" % proc.returncode)
                if time.monotonic() > deadline:
                    raise RuntimeError("no figures in %d s" % timeout)
                time.sleep(0.05)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--rounds", type=int, default=3, help="rounds per side")
    parser.add_argument("--mib", type=int, default=256, help="the package's size")
    args = parser.parse_args()
    shell = os.path.join(args.build, "src", "main", "varlo-wendrel-test")
    if not os.access(shell, os.X_OK):
        sys.exit("no %s: build the target varlo-wendrel-test" % shell)

    size = args.mib * MiB
    files = tempfile.mkdtemp(prefix="bazlo-bench-files-")
    package = os.path.join(files, "package.AppImage")
    with open(package, "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n")
        left = size - 17
        block = os.urandom(MiB)
        while left > 0:
            f.write(block[:min(left, MiB)])
            left -= MiB
    sides = (("bridge", STORE), ("bare", BARE))
    results = {name: [] for name, _ in sides}
    try:
        with PlatformServer() as platform:
            cookie = COOKIE + "; Domain=varlo.test; Path=/; Secure; SameSite=None"
            html = PAGE % {"url": json.dumps(PACKAGE), "size": size}
            for _, url in sides:
                platform.page(url, html, headers={"Set-Cookie": cookie})
            platform.route("/pkg/Varlo-Bench.AppImage",
                           [{"status": 200, "file": package, "cors": "credentials",
                             "require_cookie": COOKIE}],
                           method="GET", host="dl.varlo.test", scheme="https")
            for n in range(args.rounds):
                for name, url in sides:
                    r = run_once(platform, shell, url)
                    if "error" in r or r.get("state") not in ("installed", "read"):
                        raise RuntimeError("%s: %r" % (name, r))
                    r["mib_s"] = (r["bytes"] / MiB) / (r["ms"] / 1000.0)
                    results[name].append(r)
                    print("round %d %-7s %7.1f MiB/s  (%.0f ms)  web process peak %6.0f MiB"
                          "  shell peak %6.0f MiB" % (n + 1, name, r["mib_s"], r["ms"],
                                                      r["web_peak_mib"], r["shell_peak_mib"]),
                          flush=True)
    finally:
        shutil.rmtree(files, ignore_errors=True)

    print()
    print("%-26s %24s %24s" % ("(median, min..max)", "bridge", "bare page"))
    for label, key, fmt in (("rate, MiB/s", "mib_s", "%.1f"),
                            ("web process peak, MiB", "web_peak_mib", "%.0f"),
                            ("shell peak, MiB", "shell_peak_mib", "%.0f")):
        cells = []
        for name, _ in sides:
            v = [r[key] for r in results[name]]
            cells.append(("%s (%s..%s)" % (fmt, fmt, fmt)) % (statistics.median(v), min(v),
                                                                max(v)))
        print("%-26s %24s %24s" % (label, cells[0], cells[1]))
    ratio = statistics.median(r["mib_s"] for r in results["bridge"]) / \
        statistics.median(r["mib_s"] for r in results["bare"])
    print("bridge/bare rate: %.2f" % ratio)
    print(json.dumps(results))


if __name__ == "__main__":
    main()
