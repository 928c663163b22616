"""Child processes a test can always end.

A child started here leads a process group of its own, and the kernel kills
it when the thread that started it ends, also when CTest kills the test on
its time-out (which reaches the test's own process only). run() gives a
child a time limit, and kills its whole group once the child has exited or
overrun the limit: nothing it started outlives run(). Its output goes to
files, not pipes, so that a grandchild holding them open cannot stall the
reader. Standard library only; Linux (prctl, waitid).
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

_PR_SET_PDEATHSIG = 1
# Resolved before any fork: a child between fork and exec may not load a library.
_prctl = ctypes.CDLL(None, use_errno=True).prctl


def _die_with_parent(parent, then):
    def setup():
        _prctl(_PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)
        if os.getppid() != parent:  # the parent ended before the line above
            os._exit(1)
        if then is not None:
            then()
    return setup


def popen(args, **kwargs):
    """subprocess.Popen for a child that leads a new process group and is
    killed when the calling thread ends (start it from a thread that lives
    as long as the child should)."""
    kwargs["preexec_fn"] = _die_with_parent(os.getpid(), kwargs.get("preexec_fn"))
    kwargs.setdefault("start_new_session", True)
    return subprocess.Popen(args, **kwargs)


def exited(proc, timeout):
    """True once proc has exited, False after `timeout` seconds. proc is left
    unreaped, so that its process group's id cannot be taken meanwhile."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                return True
        except ChildProcessError:
            return True  # reaped already
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


def end_group(proc):
    """Kills whatever is left of proc's process group, then reaps proc."""
    if proc.returncode is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    proc.wait()


class Outcome:
    """How a child run by run() ended: its status (negative: the signal that
    ended it), its output, and whether it overran its time limit."""

    def __init__(self, returncode, stdout, stderr, timed_out):
        self.returncode, self.stdout, self.stderr, self.timed_out = returncode, stdout, stderr, timed_out


def run(args, timeout, input=None, capture=True, **kwargs):
    """Runs args for `timeout` seconds at most, then ends its whole group.
    With `capture`, its output comes back as text; without, it is inherited."""
    def spool(text=None):
        f = tempfile.TemporaryFile()
        if text is not None:
            f.write(text.encode("utf-8"))
            f.seek(0)
        return f

    stdin = spool(input) if input is not None else subprocess.DEVNULL
    out, err = (spool(), spool()) if capture else (None, None)
    try:
        proc = popen(args, stdin=stdin, stdout=out, stderr=err, **kwargs)
        try:
            timed_out = not exited(proc, timeout)
        finally:
            end_group(proc)

        def text(f):
            if f is None:
                return None
            f.seek(0)
            return f.read().decode("utf-8", "replace")
        return Outcome(proc.returncode, text(out), text(err), timed_out)
    finally:
        for f in (stdin, out, err):
            if f not in (None, subprocess.DEVNULL):
                f.close()


def exit_on_termination():
    """Turns TERM, INT and HUP into SystemExit, so that the caller's finally
    blocks end its children and remove its files."""
    def leave(signum, _frame):
        sys.exit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, leave)
