#!/usr/bin/env python3
"""The demo's start-up, headless, into a scratch folder, as another local user
would watch it: no process of the demo shows the password on its command line
while it runs, every file and folder the app writes into its container is its
user's alone (0600, 0700), and the partial downloads that a killed run leaves
are gone after the app's next start.

Arguments: the source folder and the build folder (with the app, the sample
server and the content generator built)."""
import os
import pathlib
import stat
import subprocess
import sys
import tempfile
import threading
import time

SECRET = b"demo-password"


def descendants(root):
    """The process ids below `root` (itself included), from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                text = f.read()
        except OSError:
            continue
        # "pid (name) state ppid ...": the name may hold spaces and brackets.
        fields = text[text.rfind(b")") + 2:].split()
        parents[int(entry)] = int(fields[1])
    found = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def watch_command_lines(root, stop, seen, exposed):
    while not stop.is_set():
        for pid in descendants(root):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    line = f.read()
            except OSError:
                continue
            if not line:
                continue
            seen.add(line.split(b"\0")[0])
            if SECRET in line:
                exposed.append(line.replace(b"\0", b" ").decode(errors="replace"))
        time.sleep(0.01)


def not_private(container):
    """What under `container` (itself included) another user could read."""
    wrong = []
    for folder, dirs, files in os.walk(container):
        for name in dirs + files:
            path = pathlib.Path(folder) / name
            mode = path.lstat().st_mode
            if stat.S_ISLNK(mode):
                continue
            want = 0o700 if stat.S_ISDIR(mode) else 0o600
            if stat.S_IMODE(mode) != want:
                wrong.append(f"{oct(stat.S_IMODE(mode))} {path.relative_to(container)}")
    if stat.S_IMODE(os.stat(container).st_mode) != 0o700:
        wrong.append(f"{oct(stat.S_IMODE(os.stat(container).st_mode))} (the container)")
    return wrong


def main():
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory(prefix="corvane-demo-private-") as scratch:
        demo = pathlib.Path(scratch) / "demo"
        env = dict(os.environ, CORVANE_BUILD_DIR=str(build), CORVANE_DEMO_DIR=str(demo), CORVANE_DEMO_NO_BUILD="1")
        env.pop("CORVANE_PASSWORD", None)
        run = subprocess.Popen([str(source / "scripts/demo"), "--headless"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        stop, seen, exposed = threading.Event(), set(), []
        watcher = threading.Thread(target=watch_command_lines, args=(run.pid, stop, seen, exposed))
        watcher.start()
        output, _ = run.communicate(timeout=600)
        stop.set()
        watcher.join()
        if run.returncode != 0:
            failures.append(f"the demo failed ({run.returncode}):\n{output.decode(errors='replace')}")
        if not any(p.endswith(b"corvane") for p in seen) or not any(p.endswith(b"corvane-sample-server") for p in seen):
            failures.append(f"the watch missed the app or the server: {sorted(seen)}")
        for line in exposed:
            failures.append(f"the password is on a command line: {line}")
        if b"signed in" not in output.lower() and b"sign-in" not in output.lower():
            failures.append("the demo's output names no sign-in:\n" + output.decode(errors="replace"))

        container = demo / "container"
        # The container and the app group's container beside it (the stores).
        for folder in (container, demo / "container.group"):
            if not folder.is_dir():
                failures.append(f"no folder {folder.name}")
                continue
            for line in not_private(folder):
                failures.append(f"not private: {folder.name}: {line}")

        # What a download cut off by a kill leaves, in the folder the app's
        # sessions download into; the next start (without a server) sweeps it.
        downloads = [p for p in container.rglob("Download") if p.is_dir() and p.parent.name == "Private"]
        if len(downloads) != 1:
            failures.append(f"no single download folder in the container: {downloads}")
        else:
            left = [downloads[0] / "net_download_Ab12Cd.tmp", downloads[0] / ".net_download_Ef34Gh.tmp"]
            kept = downloads[0] / "net_download_notes.txt"
            for path in left + [kept]:
                path.write_bytes(b"partial")
            again = subprocess.run([str(build / "apps/corvane/corvane"), "--container", str(container),
                                    "--resources", str(source / "resources")],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            # (Its start-up is what sweeps; how it ends is not this test's.)
            if b"core configured              ok" not in again.stdout:
                failures.append(f"the second start failed:\n{again.stdout.decode(errors='replace')}")
            for path in left:
                if path.exists():
                    failures.append(f"left after the next start: {path.name}")
            if not kept.exists():
                failures.append("a file that is no partial download was removed")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
