#!/usr/bin/env python3
"""Draws Tessavo's icons, button bitmaps, connection pictures and cursor as PNG files.

Plain Python (zlib only) so it runs anywhere the build runs. Every shape is drawn with 4 x 4
supersampling for smooth edges. Run it from anywhere; it writes into res/images/ beside this
repository's tools/ folder. The output is deterministic, so the committed PNGs only change when
this file does.
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # subsamples per pixel along each axis

BRAND = (0, 135, 185)        # the colour of the main window's panels
BUTTON_FACE = (240, 240, 240)  # background of the 24-bit button bitmaps (made transparent when shown)
WHITE = (255, 255, 255)
INK = (40, 48, 60)


class Canvas:
    def __init__(self, width, height, background=None):
        self.w, self.h = width, height
        bg = (0, 0, 0, 0) if background is None else (*background, 255)
        self.px = [[list(map(float, bg)) for _ in range(width)] for _ in range(height)]

    def _blend(self, x, y, color, coverage):
        if coverage <= 0:
            return
        r, g, b = color[:3]
        a = (color[3] / 255.0 if len(color) > 3 else 1.0) * coverage
        p = self.px[y][x]
        da = p[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = (c * a + p[i] * da * (1 - a)) / oa
        p[3] = oa * 255.0

    def shape(self, inside, bbox, color):
        """Fills every pixel by the share of its subsamples for which inside(x, y) holds."""
        x0, y0, x1, y1 = bbox
        for py in range(max(0, int(math.floor(y0))), min(self.h, int(math.ceil(y1)) + 1)):
            for px in range(max(0, int(math.floor(x0))), min(self.w, int(math.ceil(x1)) + 1)):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                            hits += 1
                self._blend(px, py, color, hits / (SS * SS))

    def rect(self, x0, y0, x1, y1, color, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            if radius <= 0:
                return True
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        self.shape(inside, (x0, y0, x1, y1), color)

    def ellipse(self, cx, cy, rx, ry, color, inner=0.0):
        def inside(x, y):
            d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
            return d <= 1.0 and (inner <= 0 or d >= inner * inner)
        self.shape(inside, (cx - rx, cy - ry, cx + rx, cy + ry), color)

    def polygon(self, points, color):
        def inside(x, y):
            hit = False
            n = len(points)
            for i in range(n):
                (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
                if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                    hit = not hit
            return hit
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), color)

    def line(self, ax, ay, bx, by, width, color):
        r = width / 2.0
        dx, dy = bx - ax, by - ay
        length2 = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            qx, qy = ax + t * dx, ay + t * dy
            return (x - qx) ** 2 + (y - qy) ** 2 <= r * r
        self.shape(inside, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r), color)

    def write_png(self, path, alpha):
        rows = []
        for row in self.px:
            data = bytearray([0])
            for p in row:
                data += bytes(int(round(max(0.0, min(255.0, c)))) for c in (p if alpha else p[:3]))
            rows.append(bytes(data))
        color_type = 6 if alpha else 2

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, color_type, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
        png += chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


def app_icon(size):
    """Icon 128: a download arrow dropping into a tray on the brand colour."""
    s = size / 32.0
    c = Canvas(size, size)
    c.rect(1 * s, 1 * s, 31 * s, 31 * s, (*BRAND, 255), radius=6 * s)
    c.polygon([(12 * s, 5 * s), (20 * s, 5 * s), (20 * s, 14 * s), (25 * s, 14 * s), (16 * s, 22 * s),
               (7 * s, 14 * s), (12 * s, 14 * s)], (*WHITE, 255))
    c.rect(6 * s, 23 * s, 26 * s, 27 * s, (*WHITE, 255), radius=1.5 * s)
    c.rect(14 * s, 23.5 * s, 18 * s, 26.5 * s, (*BRAND, 255))
    return c


def options_icon():
    """Icon 234: a gear."""
    c = Canvas(32, 32)
    cx = cy = 16.0
    teeth = []
    for k in range(8):
        a = k * math.pi / 4
        pts = []
        for da, r in ((-0.22, 9.0), (-0.16, 14.5), (0.16, 14.5), (0.22, 9.0)):
            pts.append((cx + r * math.cos(a + da), cy + r * math.sin(a + da)))
        teeth.append(pts)
    for t in teeth:
        c.polygon(t, (70, 84, 102, 255))
    c.ellipse(cx, cy, 10.5, 10.5, (70, 84, 102, 255), inner=0.42)
    c.ellipse(cx, cy, 8.0, 8.0, (120, 140, 160, 255), inner=0.55)
    return c


def header_icon():
    """Icon 235: a sheet of text under a magnifying glass."""
    c = Canvas(32, 32)
    c.polygon([(5, 2), (20, 2), (26, 8), (26, 29), (5, 29)], (120, 130, 140, 255))
    c.polygon([(6, 3), (19.5, 3), (25, 8.5), (25, 28), (6, 28)], (*WHITE, 255))
    c.polygon([(19.5, 3), (25, 8.5), (19.5, 8.5)], (200, 205, 210, 255))
    for i, y in enumerate((11, 14.5, 18, 21.5)):
        c.rect(9, y, 22 - (i % 2) * 4, y + 1.4, (*BRAND, 255))
    c.ellipse(21, 21, 6.0, 6.0, (40, 48, 60, 255), inner=0.72)
    c.ellipse(21, 21, 4.4, 4.4, (200, 230, 245, 150))
    c.line(25.5, 25.5, 30, 30, 3.0, (40, 48, 60, 255))
    return c


def about_bitmap():
    """Bitmap 271: a letter i in a circle."""
    c = Canvas(30, 30, BUTTON_FACE)
    c.ellipse(15, 15, 13, 13, (*BRAND, 255))
    c.ellipse(15, 8.5, 2.2, 2.2, (*WHITE, 255))
    c.rect(13, 12, 17, 23, (*WHITE, 255), radius=0.8)
    c.rect(11, 21.5, 19, 23.5, (*WHITE, 255), radius=0.5)
    return c


def guide_bitmap():
    """Bitmap 273: a closed book with a bookmark."""
    c = Canvas(22, 26, BUTTON_FACE)
    c.rect(3, 2, 19, 24, (30, 70, 120, 255), radius=1.5)
    c.rect(5, 21, 19, 23.5, (*WHITE, 255))
    c.rect(3, 2, 5.5, 24, (20, 50, 90, 255))
    c.polygon([(13, 2), (16, 2), (16, 11), (14.5, 9.5), (13, 11)], (220, 60, 50, 255))
    c.rect(8, 13, 16, 14.2, (*WHITE, 200))
    c.rect(8, 16, 14, 17.2, (*WHITE, 200))
    return c


def exit_bitmap():
    """Bitmap 274: an open door and an arrow leaving through it."""
    c = Canvas(30, 30, BUTTON_FACE)
    c.rect(4, 3, 17, 27, (90, 90, 100, 255))
    c.rect(6, 5, 15, 27, (BUTTON_FACE[0], BUTTON_FACE[1], BUTTON_FACE[2], 255))
    c.polygon([(6, 5), (13, 8), (13, 29), (6, 27)], (150, 105, 60, 255))
    c.ellipse(11.5, 17, 0.9, 0.9, (250, 220, 120, 255))
    c.rect(15, 13.5, 22, 16.5, (200, 40, 40, 255))
    c.polygon([(21, 9), (28, 15), (21, 21)], (200, 40, 40, 255))
    return c


def plug_halves(c, gap, light):
    """The connection pictures: two plug halves, apart or joined, and a status light."""
    body = (*WHITE, 255)
    mid = 12.0
    left_end = mid - gap / 2
    right_start = mid + gap / 2
    c.rect(1, 7, left_end - 4, 9, body)                         # cable
    c.rect(left_end - 5, 4, left_end - 1, 12, body, radius=1)   # plug body
    c.rect(left_end - 1, 5.5, left_end + 1.5, 6.8, body)        # pins
    c.rect(left_end - 1, 9.2, left_end + 1.5, 10.5, body)
    c.rect(right_start + 1, 4, right_start + 5, 12, body, radius=1)  # socket body
    c.rect(right_start + 5, 7, 23, 9, body)                      # cable
    c.ellipse(26.5, 8, 2.6, 2.6, (*light, 255))


def connection_picture(connected, phase):
    c = Canvas(30, 16, BRAND)
    if connected:
        plug_halves(c, 2.5, (90, 230, 90) if phase == 0 else (20, 110, 40))
    else:
        plug_halves(c, 7.0, (255, 190, 40) if phase == 0 else (120, 90, 30))
    return c


def no_image_bitmap():
    """Bitmap 270: the thumbnail of a series without image data: a sheet of text on black
    with a crossed-out picture frame."""
    c = Canvas(142, 163, (0, 0, 0))
    grey, light = (150, 156, 164, 255), (215, 220, 226, 255)
    c.polygon([(26, 14), (98, 14), (118, 34), (118, 150), (26, 150)], grey)
    c.polygon([(29, 17), (96.5, 17), (115, 35.5), (115, 147), (29, 147)], light)
    c.polygon([(96.5, 17), (115, 35.5), (96.5, 35.5)], grey)
    for i, y in enumerate((44, 54, 64, 74)):
        c.rect(40, y, 104 - (i % 2) * 18, y + 4, (*BRAND, 255), radius=1.5)
    c.rect(44, 90, 100, 134, (90, 96, 104, 255), radius=3)
    c.rect(48, 94, 96, 130, light, radius=2)
    c.polygon([(52, 126), (64, 108), (72, 118), (80, 104), (92, 126)], (120, 128, 138, 255))
    c.line(50, 128, 94, 96, 5.0, (200, 40, 40, 255))
    return c


def load_cursor():
    """Cursor 131: a pointing hand, black outline on white, fingertip at (6, 0)."""
    c = Canvas(32, 32)
    black, white = (0, 0, 0, 255), (255, 255, 255, 255)

    def hand(grow, color):
        g = grow
        c.rect(4 - g, 0 - g if g == 0 else 0, 9 + g, 14 + g, color, radius=2.5 + g)     # index finger
        c.rect(9 - g, 8 - g, 13 + g, 15 + g, color, radius=2 + g)                       # middle
        c.rect(13 - g, 9 - g, 17 + g, 16 + g, color, radius=2 + g)                      # ring
        c.rect(17 - g, 10 - g, 21 + g, 17 + g, color, radius=2 + g)                     # little
        c.rect(4 - g, 12 - g, 21 + g, 25 + g, color, radius=4 + g)                      # palm
        c.polygon([(4 - g, 15), (0 - g, 12 - g), (-1 - g, 15), (4 - g, 22 + g)], color)  # thumb
    hand(1.0, black)
    hand(0.0, white)
    # Keep the cursor strictly two-coloured.
    for row in c.px:
        for p in row:
            if p[3] < 128:
                p[:] = [0.0, 0.0, 0.0, 0.0]
            else:
                v = 255.0 if (p[0] + p[1] + p[2]) / 3 >= 128 else 0.0
                p[:] = [v, v, v, 255.0]
    return c


def main():
    # The output folder: res/images of this repository, or the one named on the command line.
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res", "images")
    os.makedirs(out, exist_ok=True)
    images = [
        ("icon128-32.png", app_icon(32), True),
        ("icon128-64.png", app_icon(64), True),
        ("icon234.png", options_icon(), True),
        ("icon235.png", header_icon(), True),
        ("bitmap271.png", about_bitmap(), False),
        ("bitmap273.png", guide_bitmap(), False),
        ("bitmap274.png", exit_bitmap(), False),
        ("bitmap276.png", connection_picture(True, 0), False),
        ("bitmap277.png", connection_picture(True, 1), False),
        ("bitmap280.png", connection_picture(False, 0), False),
        ("bitmap281.png", connection_picture(False, 1), False),
        ("bitmap270.png", no_image_bitmap(), False),
        ("cursor131.png", load_cursor(), True),
    ]
    for name, canvas, alpha in images:
        canvas.write_png(os.path.join(out, name), alpha)
        print(name, canvas.w, "x", canvas.h)


if __name__ == "__main__":
    main()
