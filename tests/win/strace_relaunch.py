#!/usr/bin/env python3
"""A packed application started under `strace -f` relaunches itself once and
passes its exit status on.

Under ptrace, Wine refuses to read another process's memory: a relaunched
copy that checked its parent that way took the fresh role and relaunched
again, without end. This starts relaunch_probe.exe under strace, counts the
Windows processes started from it (each is an execve of Wine's loader with
the executable's Windows path), and checks that the application ran once,
its status came back and its directory is gone. A run that starts more than
a few copies is stopped at once: every process it started is killed by id.

usage: strace_relaunch.py FIXTURE_DIR   (exit status 77: skipped, where
strace is not installed or may not trace)
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
# Hang guard only.
TIME_BOUND_S = 60
# One copy is right; this many means a chain, which is stopped.
CHAIN_COPIES = 4
POLL_S = 0.1
STATUS = 7
# Starts that Wine ended before the program ran are tried again, this often.
START_ATTEMPTS = 3


def copies_started(log_text):
    """Processes started with the executable's Windows path: the copies."""
    return len(re.findall(r'execve\("[^"]*/wine64", \["[^"]*", "[A-Z]:\\\\[^"]*relaunch_probe\.exe', log_text))


def read_log(log_path):
    """The trace so far; empty before strace has written anything."""
    try:
        with open(log_path, errors="replace") as log:
            return log.read()
    except FileNotFoundError:
        return ""


def pids(log_text):
    return {int(line.split()[0]) for line in log_text.splitlines() if line[:1].isdigit()}


def stop(process, log_path):
    """Kills every process of the run by its id until no new one appears."""
    seen = set()
    while True:
        found = pids(read_log(log_path)) - seen
        if not found:
            break
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        seen |= found
        time.sleep(POLL_S)
    process.kill()
    process.wait()


def unix_path(windows_path):
    """C:\\... in the Wine prefix, Z:\\... from the root, as Wine maps them."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    drive, rest = windows_path[0].lower(), windows_path[3:].replace("\\", "/")
    return "/" + rest if drive == "z" else os.path.join(prefix, "drive_" + drive, rest)


def main():
    fixture_dir = os.path.abspath(sys.argv[1])
    strace, wine = shutil.which("strace"), shutil.which("wine")
    if strace is None:
        print("skipped: strace is not installed")
        return SKIPPED
    probe = subprocess.run([strace, "-o", os.devnull, "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("skipped: strace cannot trace here: " + probe.stderr.strip())
        return SKIPPED
    launcher = os.path.join(fixture_dir, "relaunch_probe.exe")
    with tempfile.TemporaryDirectory() as work:
        log_path = os.path.join(work, "strace.log")
        report = os.path.join(work, "report.txt")
        command = [strace, "-f", "-qq", "-s", "4096", "-o", log_path, "-e", "trace=execve", "-e", "signal=none",
                   wine, launcher, "to-file", "Z:" + report.replace("/", "\\"), str(STATUS)]
        for attempt in range(1, START_ATTEMPTS + 1):
            with open(os.path.join(work, "out"), "wb") as out, open(os.path.join(work, "err"), "wb") as err:
                process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
                deadline = time.monotonic() + TIME_BOUND_S
                copies = 0
                while process.poll() is None:
                    copies = copies_started(read_log(log_path))
                    if copies >= CHAIN_COPIES or time.monotonic() > deadline:
                        stop(process, log_path)
                        print(f"FAIL: stopped after {copies} copies; a relaunch chain" if copies >= CHAIN_COPIES
                              else "FAIL: no end within the time bound")
                        return 1
                    time.sleep(POLL_S)
            copies = copies_started(read_log(log_path))
            # Wine has, rarely and under load, ended a start before the
            # program ran: no copy, no report, not a byte written. Such a
            # start is said and tried again.
            said = os.path.getsize(os.path.join(work, "out")) + os.path.getsize(os.path.join(work, "err"))
            if process.returncode == STATUS or copies != 0 or os.path.exists(report) or said != 0:
                break
            print(f"Wine ended with status {process.returncode} before the launcher ran "
                  f"(attempt {attempt} of {START_ATTEMPTS})")
        failures = []
        if process.returncode != STATUS:
            failures.append(f"exit status {process.returncode}, expected {STATUS}")
        if copies != 1:
            failures.append(f"{copies} copies started, expected 1")
        lines = open(report, errors="replace").read().splitlines() if os.path.exists(report) else []
        if sum(line.startswith("ARGC=") for line in lines) != 1:
            failures.append(f"the application did not run exactly once: {lines}")
        main_dll = [bytes.fromhex(line[9:]).decode("utf-16-be") for line in lines if line.startswith("MAIN_DLL=")]
        if main_dll and os.path.exists(os.path.dirname(unix_path(main_dll[0]))):
            failures.append(f"the target directory of {main_dll[0]} was left")
        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
