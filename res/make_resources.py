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
    sounds = os.path.join(HERE, "sounds")
    os.makedirs(sounds, exist_ok=True)
    alert_sound(os.path.join(sounds, "alert.wav"))


if __name__ == "__main__":
    main()
