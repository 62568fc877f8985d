#!/usr/bin/env python3
"""Draws the program's icons and synthesises its alert sound. Standard library only.

Run from anywhere: python3 res/make_resources.py. The outputs are committed; run it again after a change.
"""
import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The reverse-DNS id of the desktop entry, the AppStream component and the icon.
APP_ID = "net.vornnotify.vornNotify"


def write_png(path, size, pixel):
    """pixel(x, y) -> (r, g, b, a) with x, y in 0..1 (pixel centres)."""
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type 0
        for x in range(size):
            row.extend(pixel((x + 0.5) / size, (y + 0.5) / size))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def bell(fill, mark):
    """A round badge of colour fill carrying a bell outline in colour mark."""

    def pixel(x, y):
        dx, dy = x - 0.5, y - 0.5
        r = math.hypot(dx, dy)
        if r > 0.48:
            return (0, 0, 0, 0)
        if r > 0.44:
            return (40, 40, 40, 255)
        # bell: a dome over a flared body, a clapper below
        in_dome = math.hypot(dx, (y - 0.42) * 1.1) < 0.2 and y < 0.44
        in_body = 0.42 <= y <= 0.64 and abs(dx) < 0.2 + (y - 0.42) * 0.55
        in_clapper = math.hypot(dx, y - 0.72) < 0.06
        in_knob = math.hypot(dx, y - 0.2) < 0.04
        if in_dome or in_body or in_clapper or in_knob:
            return mark + (255,)
        return fill + (255,)

    return pixel


def smooth(pixel, size, n=4):
    """pixel averaged over n x n samples inside each of size x size pixels, so that edges do not stair-step."""

    def averaged(x, y):
        sums = [0.0, 0.0, 0.0, 0.0]
        for j in range(n):
            for i in range(n):
                sx = x + ((i + 0.5) / n - 0.5) / size
                sy = y + ((j + 0.5) / n - 0.5) / size
                r, g, b, a = pixel(sx, sy)
                sums[0] += r * a
                sums[1] += g * a
                sums[2] += b * a
                sums[3] += a
        if sums[3] == 0:
            return (0, 0, 0, 0)
        return tuple(round(c / sums[3]) for c in sums[:3]) + (round(sums[3] / (n * n)),)

    return averaged


def bell_svg(fill, mark):
    """The badge of bell() as SVG, on a 256 x 256 canvas, from the same geometry."""

    def rgb(c):
        return "#%02x%02x%02x" % c

    u = 256
    cx = 0.5 * u
    top, bottom = 0.42 * u, 0.64 * u
    half_top, half_bottom = 0.2 * u, (0.2 + (0.64 - 0.42) * 0.55) * u
    dome_ry = 0.2 / 1.1 * u
    bell_path = (
        f"M {cx - half_top:.2f} {top:.2f} "
        f"A {half_top:.2f} {dome_ry:.2f} 0 0 1 {cx + half_top:.2f} {top:.2f} "
        f"L {cx + half_bottom:.2f} {bottom:.2f} L {cx - half_bottom:.2f} {bottom:.2f} Z"
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{u}" height="{u}" viewBox="0 0 {u} {u}">\n'
        f'  <circle cx="{cx:.2f}" cy="{cx:.2f}" r="{0.48 * u:.2f}" fill="{rgb((40, 40, 40))}"/>\n'
        f'  <circle cx="{cx:.2f}" cy="{cx:.2f}" r="{0.44 * u:.2f}" fill="{rgb(fill)}"/>\n'
        f'  <g fill="{rgb(mark)}">\n'
        f'    <path d="{bell_path}"/>\n'
        f'    <circle cx="{cx:.2f}" cy="{0.72 * u:.2f}" r="{0.06 * u:.2f}"/>\n'
        f'    <circle cx="{cx:.2f}" cy="{0.2 * u:.2f}" r="{0.04 * u:.2f}"/>\n'
        "  </g>\n"
        "</svg>\n"
    )


def alert_sound(path):
    """About one second: two falling chime tones with an exponential decay, mono, 24000 Hz, 16-bit PCM."""
    rate = 24000
    frames = bytearray()
    for i in range(rate):
        t = i / rate
        tone = 880.0 if t < 0.35 else 660.0
        start = 0.0 if t < 0.35 else 0.35
        env = math.exp(-(t - start) * 6.0) * min(1.0, (t - start) * 200.0)
        sample = 0.6 * env * (math.sin(2 * math.pi * tone * t) + 0.3 * math.sin(4 * math.pi * tone * t))
        frames += struct.pack("<h", int(max(-1.0, min(1.0, sample)) * 32000))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def main():
    icons = os.path.join(HERE, "icons")
    os.makedirs(icons, exist_ok=True)
    write_png(os.path.join(icons, "app.png"), 32, bell((30, 90, 200), (255, 255, 255)))
    write_png(os.path.join(icons, "offline.png"), 64, bell((150, 150, 150), (235, 235, 235)))
    write_png(os.path.join(icons, "online.png"), 64, bell((30, 150, 70), (255, 255, 255)))
    write_png(os.path.join(icons, "alert.png"), 32, bell((220, 30, 30), (255, 230, 0)))
    # The application icon of the desktop's menus, in the hicolor theme under the desktop entry's id.
    app_colours = ((30, 90, 200), (255, 255, 255))
    hicolor = os.path.join(icons, "hicolor")
    for size in (16, 32, 48, 64, 128, 256):
        folder = os.path.join(hicolor, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, APP_ID + ".png"), size, smooth(bell(*app_colours), size))
    scalable = os.path.join(hicolor, "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, APP_ID + ".svg"), "w", encoding="utf-8") as f:
        f.write(bell_svg(*app_colours))
    sounds = os.path.join(HERE, "sounds")
    os.makedirs(sounds, exist_ok=True)
    alert_sound(os.path.join(sounds, "alert.wav"))


if __name__ == "__main__":
    main()
