#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Drives QuillonPlay through a pseudo-terminal as a user at a keyboard would.

usage: drive_tty.py SCENARIO QUILLONPLAY ARGS...
SCENARIO is one of: keys, ctrl-c, ctrl-z, crash-free, heard, volume. Prints what went wrong and exits 1 on the
first failed expectation; exits 0 when every expectation held.
"""

import os
import pty
import re
import select
import signal
import sys
import termios
import time

PROGRESS = re.compile(rb"\r(\d+):(\d\d) / (\d+):(\d\d) \[([#-]{30})\]( paused)?((?: volume \d+)?(?: muted)?)\x1b\[K")


class Session:
    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        self.out = b""
        self.seen = 0  # bytes of self.out already looked at by expect()
        self.status = None

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return
            if not data:
                return
            self.out += data

    def expect(self, pattern, seconds=5.0, what=None):
        """The first match of pattern in output not yet looked at, waiting up to seconds."""
        regex = re.compile(pattern) if isinstance(pattern, bytes) else pattern
        end = time.monotonic() + seconds
        while True:
            m = regex.search(self.out, self.seen)
            if m:
                self.seen = m.end()
                return m
            if time.monotonic() >= end:
                fail("never saw %s; output so far: %r" % (what or pattern, self.out[-600:]))
            self.pump(0.1)

    def progress(self, seconds=3.0, paused=None):
        """The next progress line (paused or not, when asked): (position in seconds, paused)."""
        at, is_paused, _ = self.progress_line(seconds, paused)
        return at, is_paused

    def progress_line(self, seconds=3.0, paused=None):
        """As progress(), with the volume part of the line (" volume N", " muted") third."""
        end = time.monotonic() + seconds
        while True:
            m = self.expect(PROGRESS, max(0.1, end - time.monotonic()), "a progress line")
            at = int(m.group(1)) * 60 + int(m.group(2))
            is_paused = m.group(6) is not None
            if paused is None or paused == is_paused:
                return at, is_paused, m.group(7).decode()
            if time.monotonic() >= end:
                fail("the progress line never showed paused=%s" % paused)

    def send(self, keys):
        os.write(self.fd, keys)

    def lflag(self):
        return termios.tcgetattr(self.fd)[3]

    def wait(self, seconds=5.0, stopped=False):
        end = time.monotonic() + seconds
        flags = os.WNOHANG | (os.WUNTRACED if stopped else 0)
        while time.monotonic() < end:
            self.pump(0.05)
            pid, status = os.waitpid(self.pid, flags)
            if pid != 0:
                return status
        os.kill(self.pid, signal.SIGKILL)
        fail("QuillonPlay did not %s within %s s" % ("stop" if stopped else "exit", seconds))


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def check_raw(s, when):
    if s.lflag() & (termios.ICANON | termios.ECHO):
        fail("the terminal is not in non-canonical mode without echo " + when)


def check_restored(s, when):
    if (s.lflag() & (termios.ICANON | termios.ECHO)) != (termios.ICANON | termios.ECHO):
        fail("the terminal was not restored " + when)


def exit_code(status):
    if not os.WIFEXITED(status):
        fail("QuillonPlay ended by signal %d" % os.WTERMSIG(status))
    return os.WEXITSTATUS(status)


def keys(s):
    s.expect(rb"Playing [^\r\n]*first[^\r\n]*\r\n", what="the now-playing line of the first file")
    s.progress()
    check_raw(s, "while playing")
    # A key that means nothing is neither echoed nor lets the line break.
    s.send(b"x")
    s.pump(0.6)
    tail = s.out[s.seen:]
    if b"x" in tail or b"\n" in tail:
        fail("a key corrupted the progress line: %r" % tail)
    # Space pauses: the position stays; space again resumes.
    s.send(b" ")
    at, _ = s.progress(paused=True)
    s.pump(1.5)
    later, _ = s.progress(paused=True)
    if later != at:
        fail("the position moved while paused: %d -> %d" % (at, later))
    s.send(b" ")
    s.progress(paused=False)
    # Right and up seek forward 5 and 30 seconds, left and down back.
    for key, delta in ((b"\x1b[C", 5), (b"\x1b[A", 30), (b"\x1b[D", -5), (b"\x1b[B", -30)):
        before, _ = s.progress()
        s.send(key)
        s.pump(0.7)
        s.seen = len(s.out)
        after, _ = s.progress()
        moved = after - before
        if abs(moved - delta) > 2:
            fail("key %r moved the position by %d s, not %d" % (key, moved, delta))
    # n skips to the next file; Enter as well (to the third).
    s.send(b"n")
    s.expect(rb"Playing [^\r\n]*second", what="the second file after n")
    s.progress()
    s.send(b"\r")
    s.expect(rb"Playing [^\r\n]*third", what="the third file after Enter")
    s.progress()
    s.send(b"q")
    code = exit_code(s.wait())
    if code != 0:
        fail("q exited %d, not 0" % code)
    check_restored(s, "after q")
    if b"Playing" in s.out[s.seen:] and b"fourth" in s.out[s.seen:]:
        fail("q did not quit: the fourth file started")


def ctrl_c(s):
    s.expect(rb"Playing ", what="the now-playing line")
    s.progress()
    check_raw(s, "while playing")
    s.send(b"\x03")
    code = exit_code(s.wait())
    if code != 130:
        fail("Ctrl-C exited %d, not 130" % code)
    check_restored(s, "after Ctrl-C")


def ctrl_z(s):
    s.expect(rb"Playing ", what="the now-playing line")
    s.progress()
    check_raw(s, "while playing")
    s.send(b"\x1a")
    status = s.wait(stopped=True)
    if not os.WIFSTOPPED(status):
        fail("Ctrl-Z did not stop QuillonPlay")
    check_restored(s, "while stopped by Ctrl-Z")
    os.kill(s.pid, signal.SIGCONT)
    s.seen = len(s.out)
    s.progress()
    check_raw(s, "after continuing")
    s.send(b"q")
    code = exit_code(s.wait())
    if code != 0:
        fail("q after continuing exited %d" % code)
    check_restored(s, "after q")


def crash_free(s):
    # Played to its end with nothing typed: exit 0 and the terminal as it was.
    s.expect(rb"Playing ", what="the now-playing line")
    code = exit_code(s.wait(seconds=20))
    if code != 0:
        fail("a file played to its end exited %d" % code)
    check_restored(s, "after the end")
    if re.search(rb"\r(\d+):(\d\d) / ", s.out) is None:
        fail("no progress line was drawn")


def heard(s, argv):
    # The progress line shows what is heard: it starts at 0:00 (or at the --seek position, heard
    # at once) and keeps to the time since the start, however far the reading runs ahead of it
    # (seconds of buffers at low byte rates).
    offset = 0
    if "-s" in argv:
        for part in argv[argv.index("-s") + 1].split(":"):
            offset = offset * 60 + int(part)
    s.expect(rb"Playing [^\r\n]*\r\n", what="the now-playing line")
    start = time.monotonic()
    first, _ = s.progress()
    if first != offset:
        fail("the first progress line shows %d s, not %d" % (first, offset))
    while time.monotonic() - start < 3.5:
        at, _ = s.progress()
        elapsed = time.monotonic() - start
        if at - offset > elapsed + 0.5 or at - offset < elapsed - 2.0:
            fail("the progress line shows %d s after %.2f s of playing from %d s" % (at, elapsed, offset))
    s.send(b"q")
    exit_code(s.wait())


def volume(s):
    # Started with --volume 10: each key changes the line's volume part, clamped to 0..100, and
    # the volume carries over to the next file.
    s.expect(rb"Playing [^\r\n]*first", what="the now-playing line of the first file")
    _, _, shown = s.progress_line()
    if shown != " volume 10":
        fail("--volume 10 shows %r" % shown)
    steps = ((b"-", " volume 0"), (b"-", " volume 0"), (b"m", " volume 0 muted"), (b"+", " volume 10 muted"),
             (b"m", " volume 10"), (b"+" * 9, ""), (b"+", ""), (b"-", " volume 90"), (b"mm", " volume 90"),
             (b"m", " volume 90 muted"), (b"n", " volume 90 muted"))
    for keys, want in steps:
        s.send(keys)
        s.pump(0.5)
        s.seen = len(s.out)
        _, _, shown = s.progress_line()
        if shown != want:
            fail("after %r the line shows %r, not %r" % (keys, shown, want))
    if b"second" not in s.out:
        fail("n did not go on to the second file")
    s.send(b"q")
    code = exit_code(s.wait())
    if code != 0:
        fail("q exited %d, not 0" % code)


def main():
    scenario, argv = sys.argv[1], sys.argv[2:]
    s = Session(argv)
    if scenario == "heard":
        heard(s, argv)
    else:
        {"keys": keys, "ctrl-c": ctrl_c, "ctrl-z": ctrl_z, "crash-free": crash_free, "volume": volume}[scenario](s)
    print("OK")


if __name__ == "__main__":
    main()
