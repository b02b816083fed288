"""The store download's benchmark: a page streams 256 MiB to the shell through
varlo_bazlo_chunk the way the store bridge does (2 MiB of bytes per chunk as
base64 text, each call awaited before the next), beside the bare WebKitGTK
channel (varlo-bench-bare: same scheme, same page bridge, the body read and
answered at once) carrying the same texts, with the same page from the platform
stand-in. They take turns, a fresh process each round.

Reported per round and as medians with their spread (min..max over rounds):
- decoded MiB/s: 256 MiB over the time from the first chunk's call to the last
  chunk's answer, as the page's clock sees it;
- the UI thread's time per chunk: the CPU time of the program's main thread
  (/proc/<pid>/task/<pid>/stat) over the stream, divided by the chunks; it
  includes the painting the engine switches put on that thread.
The bare channel runs twice: with the shell's engine switches ("bare", the fair
yardstick) and with WebKit's defaults ("bare-default"). The chunk command's
own time on the UI thread is varlo-bench-base64's write_chunk figure.
The shell writes its file into a private temporary folder, removed at the end.
Run through bench/run-downloads, which gives it a display and a private home.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

from benchlib import PAGE_HEAD, PANEL, PlatformServer, running

CHUNK_BYTES = 2 * 1024 * 1024
CHUNKS = 128  # 256 MiB
SWITCHES = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")

PAGE = PAGE_HEAD + """  try {
    // One chunk of bytes made once, turned into text as the store bridge does.
    var bytes = new Uint8Array(%(chunk)d);
    var x = 12345;
    for (var i = 0; i < bytes.length; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; bytes[i] = x >>> 24; }
    var s = "";
    for (var k = 0; k < bytes.length; k += 32768) s += String.fromCharCode.apply(null, bytes.subarray(k, k + 32768));
    var data = btoa(s);
    await ipc.invoke("varlo_bazlo_begin", {filename: "bench.deb", total: %(chunk)d * %(chunks)d});
    for (var w = 0; w < 3; w++) await ipc.invoke("varlo_bazlo_chunk", {data: data});
    await ipc.invoke("varlo_bazlo_begin", {filename: "bench.deb", total: %(chunk)d * %(chunks)d});
    await report({phase: "start"});
    await new Promise(function (r) { setTimeout(r, 300); });
    var t0 = performance.now(), last = null;
    for (var c = 0; c < %(chunks)d; c++) last = await ipc.invoke("varlo_bazlo_chunk", {data: data});
    var ms = performance.now() - t0;
    await ipc.invoke("varlo_bazlo_cancel", {});
    await report({phase: "done", ms: ms, last: last, text_bytes: data.length});
  } catch (e) {
    await report({error: String(e)});
  }
})();
</script></body></html>""" % {"chunk": CHUNK_BYTES, "chunks": CHUNKS}


def main_thread_cpu_s(pid):
    """User plus system CPU time of the process's main thread, in seconds."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_once(platform, argv, env, timeout=300.0):
    before = len(platform.reports())
    with running(argv, env) as proc:
        deadline = time.monotonic() + timeout
        cpu_start = None
        while True:
            mine = platform.reports()[before:]
            for r in mine:
                if "error" in r:
                    raise RuntimeError("the page failed: " + r["error"])
            if cpu_start is None and any(r.get("phase") == "start" for r in mine):
                cpu_start = main_thread_cpu_s(proc.pid)
            done = [r for r in mine if r.get("phase") == "done"]
            if done and cpu_start is not None:
                cpu = main_thread_cpu_s(proc.pid) - cpu_start
                ms = done[0]["ms"]
                return {"mib_s": CHUNKS * CHUNK_BYTES / (1024 * 1024) / (ms / 1000.0),
                        "ms_per_chunk": ms / CHUNKS, "ui_ms_per_chunk": cpu * 1000.0 / CHUNKS,
                        "last": done[0]["last"]}
            if proc.poll() is not None:
                raise RuntimeError("%s ended with %s" % (argv[0], proc.returncode))
            if time.monotonic() > deadline:
                raise RuntimeError("%s gave no figures in %d s" % (argv[0], timeout))
            time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--rounds", type=int, default=5, help="rounds per channel")
    args = parser.parse_args()
    shell = os.path.join(args.build, "src", "main", "varlo-wendrel-test")
    bare = os.path.join(args.build, "bench", "varlo-bench-bare")
    for program in (shell, bare):
        if not os.access(program, os.X_OK):
            sys.exit("no %s: build the targets varlo-wendrel-test and varlo-bench-bare" % program)

    temp = tempfile.mkdtemp(prefix="varlo-download-bench-")
    channels = (("shell", [shell]), ("bare", [bare, PANEL]), ("bare-default", [bare, PANEL]))
    results = {name: [] for name, _ in channels}
    try:
        with PlatformServer() as platform:
            platform.page(PANEL, PAGE)
            base = dict(os.environ, VARLO_SHARED_SIGNIN="0", TMPDIR=temp, **platform.env())
            for switch in SWITCHES:
                base.pop(switch, None)
            # The shell sets its engine switches itself; "bare" gets the same,
            # "bare-default" runs WebKit as it comes.
            switched = dict(base, **{switch: "1" for switch in SWITCHES})
            envs = {"shell": base, "bare": switched, "bare-default": base}
            for n in range(args.rounds):
                for name, argv in channels:
                    f = run_once(platform, argv, envs[name])
                    results[name].append(f)
                    print("round %d %-12s  %7.1f MiB/s decoded  %6.2f ms/chunk  UI thread %6.2f "
                          "ms/chunk" % (n + 1, name, f["mib_s"], f["ms_per_chunk"],
                                        f["ui_ms_per_chunk"]), flush=True)
    finally:
        shutil.rmtree(temp, ignore_errors=True)

    def spread(name, key):
        values = [r[key] for r in results[name]]
        return statistics.median(values), min(values), max(values)

    print()
    print("medians of %d rounds (min..max)" % args.rounds)
    for name, _ in channels:
        rate, ui = spread(name, "mib_s"), spread(name, "ui_ms_per_chunk")
        print("%-12s  %7.1f MiB/s (%.1f..%.1f)   UI thread %.2f ms/chunk (%.2f..%.2f)"
              % ((name,) + rate + ui))
    ratio = spread("shell", "mib_s")[0] / spread("bare", "mib_s")[0]
    ratios = [s["mib_s"] / b["mib_s"] for s, b in zip(results["shell"], results["bare"])]
    print("shell/bare rate %.2f (rounds %.2f..%.2f); goal at least 0.90: %s"
          % (ratio, min(ratios), max(ratios), "met" if ratio >= 0.9 else "NOT met"))
    print("shell/bare-default rate %.2f (the engine switches and the shell's work together)"
          % (spread("shell", "mib_s")[0] / spread("bare-default", "mib_s")[0]))
    last = results["shell"][0]["last"]
    if last != CHUNKS * CHUNK_BYTES:
        print("warning: the shell's last answer was %r, not %d" % (last, CHUNKS * CHUNK_BYTES))
    print(json.dumps(results))


if __name__ == "__main__":
    main()
