"""A virtual X display for the desktop IDE's tests: Xvfb on a display number
it picks itself (-displayfd), its screen kept as an XWD file (-fbdir) so a
test can take a screenshot without other tools; `screenshot_png` writes that
screen as a PNG file."""
import contextlib
import os
import shutil
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

import pytest

WIDTH, HEIGHT = 1024, 768


def require_xvfb():
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed (make deps-system installs it)")


@contextlib.contextmanager
def virtual_display():
    """Starts Xvfb and yields (display, screen file); the display is gone afterwards."""
    require_xvfb()
    with tempfile.TemporaryDirectory(prefix="tarvo_xvfb_") as folder:
        read_fd, write_fd = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-fbdir", folder,
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            with os.fdopen(read_fd) as pipe:
                number = pipe.readline().strip()   # written once the server accepts clients
            if not number:
                pytest.fail("Xvfb did not start")
            yield f":{number}", Path(folder) / "Xvfb_screen0"
        finally:
            server.terminate()
            server.wait(timeout=10)


def screen_pixels(screen_file):
    """The pixels of an Xvfb screen file (XWD, ZPixmap, 32 bits per pixel) as
    rows of RGB bytes."""
    raw = Path(screen_file).read_bytes()
    header = struct.unpack(">25I", raw[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
    assert bits_per_pixel == 32, bits_per_pixel
    start = header_size + 12 * ncolors
    rows = []
    for y in range(height):
        line = raw[start + y * bytes_per_line: start + y * bytes_per_line + 4 * width]
        # Little-endian BGRX.
        rows.append(bytes(b for i in range(0, len(line), 4) for b in (line[i + 2], line[i + 1], line[i])))
    return width, height, rows


def screenshot_png(screen_file, png_path):
    """Writes the screen as a PNG file; returns the number of distinct colours on it."""
    width, height, rows = screen_pixels(screen_file)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    body = zlib.compress(b"".join(b"\x00" + row for row in rows))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", body) + chunk(b"IEND", b""))
    Path(png_path).write_bytes(png)
    return len({row[i:i + 3] for row in rows[::8] for i in range(0, len(row), 24)})
