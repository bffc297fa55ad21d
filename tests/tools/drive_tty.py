#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Drives QuillonPlay through a pseudo-terminal as a user at a keyboard would.

usage: drive_tty.py SCENARIO QUILLONPLAY ARGS...
SCENARIO is one of: keys, ctrl-c, ctrl-z, crash-free. Prints what went wrong and exits 1 on the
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

PROGRESS = re.compile(rb"\r(\d+):(\d\d) / (\d+):(\d\d) \[([#-]{30})\]( paused)?\x1b\[K")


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
        end = time.monotonic() + seconds
        while True:
            m = self.expect(PROGRESS, max(0.1, end - time.monotonic()), "a progress line")
            at = int(m.group(1)) * 60 + int(m.group(2))
            is_paused = m.group(6) is not None
            if paused is None or paused == is_paused:
                return at, is_paused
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


def main():
    scenario, argv = sys.argv[1], sys.argv[2:]
    s = Session(argv)
    {"keys": keys, "ctrl-c": ctrl_c, "ctrl-z": ctrl_z, "crash-free": crash_free}[scenario](s)
    print("OK")


if __name__ == "__main__":
    main()
