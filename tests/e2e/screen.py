"""What the test display shows: window screenshots as RGB pixels, and window
names as the desktop reads them."""

import subprocess


class Image:
    """An RGB picture, 8 bits per channel, rows from the top."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    @classmethod
    def from_png(cls, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                              capture_output=True, text=True).stdout.split()
        width, height = int(size[0]), int(size[1])
        data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                              capture_output=True).stdout
        if len(data) != width * height * 3:
            raise AssertionError("%s: %d bytes of pixels for %d x %d" % (path, len(data), width,
                                                                          height))
        return cls(width, height, data)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def pixels(self, box=None):
        """(x, y, (r, g, b)) of every pixel in box = (left, top, right, bottom),
        right and bottom excluded; the whole picture by default."""
        left, top, right, bottom = box or (0, 0, self.width, self.height)
        for y in range(top, bottom):
            row = (y * self.width) * 3
            for x in range(left, right):
                i = row + x * 3
                yield x, y, (self.data[i], self.data[i + 1], self.data[i + 2])

    def rows(self, top, bottom):
        """The raw bytes of rows top..bottom-1, for comparing pictures."""
        return self.data[top * self.width * 3:bottom * self.width * 3]

    def share(self, test, box=None):
        """The share of the pixels in box for which test((r, g, b)) holds."""
        total = hits = 0
        for _, _, rgb in self.pixels(box):
            total += 1
            hits += 1 if test(rgb) else 0
        return hits / total if total else 0.0

    def mean(self, box):
        n, acc = 0, [0, 0, 0]
        for _, _, rgb in self.pixels(box):
            n += 1
            for k in range(3):
                acc[k] += rgb[k]
        return tuple(a / n for a in acc)


def is_green(rgb):
    r, g, b = rgb
    return g >= r + 30 and g >= b + 30


def is_white(rgb):
    return min(rgb) >= 225


def is_black(rgb):
    return max(rgb) <= 16


def differing_box(a, b, top, bottom):
    """The bounding box (left, top, right, bottom) of the pixels that differ
    between two pictures of one size in rows top..bottom-1, or None."""
    box = None
    for y in range(top, bottom):
        for x in range(a.width):
            if a.pixel(x, y) != b.pixel(x, y):
                if box is None:
                    box = [x, y, x + 1, y + 1]
                else:
                    box = [min(box[0], x), min(box[1], y), max(box[2], x + 1), max(box[3], y + 1)]
    return tuple(box) if box else None


def window_name(wid):
    """The window's title as text (the desktop's UTF-8 name)."""
    out = subprocess.run(["xdotool", "getwindowname", str(wid)], capture_output=True).stdout
    return out.decode("utf-8", "replace").rstrip("\n")
