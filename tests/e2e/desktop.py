"""What the tests read from the desktop beside shell.py: window frames, the
labels of a shell's windows, and processes by their command lines."""

import os
import re
import time

from shell import window_role, xprop

SCREEN = (1920, 1080)


def frame_extents(wid):
    """(left, right, top, bottom) of the window manager's frame, zeros without one."""
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", xprop(wid, "_NET_FRAME_EXTENTS"))
    return tuple(int(x) for x in m.groups()) if m else (0, 0, 0, 0)


def centre_offset(window):
    """How far the centre of the window's frame is from the screen's centre."""
    x, y, w, h = window.geometry()
    left, right, top, bottom = frame_extents(window.wid)
    cx = x - left + (w + left + right) / 2
    cy = y - top + (h + top + bottom) / 2
    return abs(cx - SCREEN[0] / 2), abs(cy - SCREEN[1] / 2)


def labels(shell):
    """The labels of the shell's windows, sorted. The main window lives as long
    as the shell: a look that misses it (the X search can fail while a window is
    going away) is made again."""
    deadline = time.monotonic() + 3
    while True:
        found = sorted(filter(None, (window_role(w) for w in shell.window_ids())))
        if "main" in found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def processes():
    """{pid: argv} of every process that can be read."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                raw = f.read()
        except OSError:
            continue
        if raw:
            found[int(entry)] = [a.decode("utf-8", "replace") for a in raw.split(b"\0")[:-1]]
    return found


def parent_of(pid):
    """The parent's pid, or None when the process has gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name in brackets may hold blanks: the fields follow its last ")".
    return int(stat[stat.rindex(b")") + 2:].split()[1])


def processes_of(program, parent=None):
    """{pid: argv} of the processes running `program` (its real path); only the
    children of `parent` when one is given, since other tests run the same program."""
    real = os.path.realpath(program)
    return {pid: argv for pid, argv in processes().items()
            if argv and os.path.realpath(argv[0]) == real
            and (parent is None or parent_of(pid) == parent)}
