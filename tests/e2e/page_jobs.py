"""Test pages that live through navigations: each load of a jobs page reports
itself, then runs the script jobs the test hands it, one at a time, and posts
what each returned to "/__report" on its own host.

    panel = PageJobs(platform, "panel")             # before the page loads
    platform.page(PANEL, jobs_page("panel"))
    ... start the shell ...
    panel.wait_load(1)     -> {"load": id, "href": ..., "top": True}
    panel.run("return location.href;")              # -> the value returned

A job is the body of an async function with `t` of pages.py in scope. A job
that was posted before a load belongs to an earlier page: a page only runs the
jobs posted after it loaded, so a job that navigates does not run again on the
page it leads to.
"""

import json

from pages import MANUAL_READY, script_page
from shell import wait_until

JOBS = r"""
var me = { tag: %s, load: Math.random().toString(36).slice(2) };
async function job() {
  try {
    var r = await fetch("/__job/" + me.tag + "?n=" + Date.now(),
                        { cache: "no-store" });
    return r.ok ? await r.json() : null;
  } catch (e) { return null; }
}
var first = await job();
var seen = first && typeof first.seq === "number" ? first.seq : 0;
await t.report("load:" + me.tag,
               { load: me.load, href: location.href, top: window.top === window });
for (;;) {
  var j = await job();
  if (j && typeof j.seq === "number" && j.seq > seen) {
    seen = j.seq;
    var value;
    try {
      value = await (new Function("t", "return (async function () {\n" + j.js + "\n})();"))(t);
    }
    catch (e) { value = { thrown: String(e && e.stack || e) }; }
    await t.report("done:" + me.tag, { seq: j.seq, load: me.load,
                                       value: value === undefined ? null : value });
  }
  await t.sleep(50);
}
"""


def jobs_page(tag, manual_ready=False):
    """A page that runs the jobs of PageJobs(platform, tag). With manual_ready it
    says that it reports its readiness itself."""
    return script_page(tag, JOBS % json.dumps(tag), head=MANUAL_READY if manual_ready else "")


class PageJobs:
    """The test's side of the jobs pages tagged `tag` on `host`."""

    def __init__(self, platform, tag, host="app.varlo.test"):
        self.platform, self.tag, self.host, self.seq = platform, tag, host, 0
        self._route({"seq": 0})

    def _route(self, job):
        self.platform.route("/__job/" + self.tag,
                            [{"status": 200, "json": job,
                              "headers": {"Cache-Control": "no-store"}}],
                            method="GET", host=self.host, scheme="https")

    def _values(self, kind):
        return [r["value"] for r in self.platform.reports()
                if r.get("tag") == kind + ":" + self.tag]

    def loads(self):
        """Every load of the page so far, in order."""
        return self._values("load")

    def wait_load(self, n, timeout=20.0):
        """The n-th load (1 is the first), waiting for it."""
        return wait_until(lambda: (self.loads()[n - 1:n] or [None])[0], timeout=timeout,
                          step=0.05, what="load %d of the page %r" % (n, self.tag))

    def post(self, js):
        """Hands the page a job without waiting for it; returns its number."""
        self.seq += 1
        self._route({"seq": self.seq, "js": js})
        return self.seq

    def run(self, js, timeout=20.0):
        """What the job returned, once the page has run it."""
        seq = self.post(js)
        done = wait_until(
            lambda: next((v for v in self._values("done") if v["seq"] == seq), None),
            timeout=timeout, step=0.05, what="job %d of the page %r" % (seq, self.tag))
        return done["value"]

