#!/usr/bin/env python3
"""Kills a won round of the game at each of its system calls in turn.

A first round, traced with strace, gives the system calls that a won round
makes. Then, for every one of them, a round in a folder of its own with a
list of three entries is killed (SIGKILL) when it makes that call, and the
next round there is played to its end. After the killed round the list must
be whole: the old list, or one that holds the old entries and the killed
round's own. After the next round it must hold the old entries and that
round's, and nothing may be left beside it but its lock file and a backup,
however the killed round ended: a killed save leaves no debris for longer
than the next save.

A kill loses nothing that reached the file system, so the traces themselves
show what a crash of the machine could lose: in a won round on the list, and
in one on a damaged list that is kept in a backup first, every temporary
file (made at its name, or made without one and linked at it) is flushed
(fsync) after its last write and before it is renamed or linked into place,
and the directory is flushed after that, before the next file is put in
place. So it is, run as root, in a round that another user plays in a
folder that this user may write but not read (mode 0333), where the
directory cannot be opened to be flushed.

    kill_points.py GAME

A call that a round makes less often than the traced one (threads of a
sanitizer runtime make some at their own pace) is not reached, and passed
over. Exits with 0 when every kill point reached holds, 1 when one does not
or none was reached, and 77 (a skipped test for CTest) with one line when
strace is missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from skip import skip_test

PROMPT = b"Welche Zahl kommt doppelt vor: "
NOT_REACHED = "not reached"  # a call that this round did not make so often
OLD = ["Anna", "Bert", "Cleo"]
OLD_LIST = "highscores v1\n" + "".join(
    "%d\t10.000000\t10\t2020-01-01T00:00:00.000000Z\t%s\n" % (100 - i, name)
    for i, name in enumerate(OLD))


def names_in(text):
    """The names of a list in the file's format; None when it is not one."""
    lines = text.split("\n")
    if lines[0] != "highscores v1" or lines[-1] != "":
        return None
    names = []
    for line in lines[1:-1]:
        fields = line.split("\t")
        if len(fields) != 5:
            return None
        names.append(fields[4])
    return names


def names_at(path):
    """The names of the list at path; None when it is missing or not whole."""
    try:
        with open(path) as list_file:
            return names_in(list_file.read())
    except FileNotFoundError:
        return None


def play(game, folder, name, strace=()):
    """Plays one won round of 3 numbers as name in folder; the exit status."""
    process = subprocess.Popen(list(strace) + [game, name], cwd=folder, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    shown = b""
    try:
        process.stdin.write(b"3\n")
        process.stdin.flush()
        while PROMPT not in shown:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            shown += chunk
        numbers = re.search(rb"Numbers:([ 0-9]*)\n", shown)
        if numbers:
            values = numbers.group(1).split()
            twice = next(v for v in values if values.count(v) == 2)
            process.stdin.write(twice + b"\n")
            process.stdin.close()
    except BrokenPipeError:
        pass  # killed before it read the answer
    process.stdout.read()
    return process.wait()


def with_old_list(folder):
    """Puts the list of the three old entries into folder; its path."""
    listed = os.path.join(folder, "highscores.txt")
    with open(listed, "w") as list_file:
        list_file.write(OLD_LIST)
    return listed


def traced(game, list_text=OLD_LIST):
    """The lines that strace writes for one won round on a list of list_text."""
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as scratch:
        with open(with_old_list(folder), "w") as list_file:
            list_file.write(list_text)
        trace = os.path.join(scratch, "trace")
        play(game, folder, "Traced", ["strace", "-qq", "-o", trace])
        with open(trace) as lines:
            return lines.read().splitlines()


PLAYER = 4102  # a user and group that need no account


def traced_in_unreadable_folder(game):
    """The lines that strace writes for one won round that the user PLAYER
    plays on a list of that user's in a folder it may not read; None unless
    run as root with setpriv installed."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return None
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as scratch:
        listed = with_old_list(folder)
        os.chown(listed, PLAYER, PLAYER)
        os.chmod(folder, 0o333)
        trace = os.path.join(scratch, "trace")
        play(game, folder, "Traced", ["strace", "-qq", "-o", trace, "setpriv",
                                      "--reuid=%d" % PLAYER, "--regid=%d" % PLAYER,
                                      "--clear-groups"])
        with open(trace) as lines:
            return lines.read().splitlines()


def system_calls(lines):
    """The names of the traced system calls, in their order, from the first
    after the game's own execve."""
    calls = []
    for line in lines:
        call = re.match(r"([a-z_0-9]+)\(", line)
        if call:
            calls.append(call.group(1))
    return calls[1:] if calls[:1] == ["execve"] else calls


def unflushed(lines, target):
    """What in a trace could a crash lose: a temporary file renamed or linked
    into place before it was flushed after its last write, or without a flush
    of a directory after it and before anything else was put in place; also
    when nothing was put at target at all."""
    opened = {}  # temporary file name -> descriptor
    nameless = set()  # descriptors of files made without a name
    written = {}  # descriptor -> whether it was flushed since its last write
    directories = set()
    faults = []
    waiting = []  # what was put into place, and no directory flushed since
    placed = False
    for line in lines:
        call = re.match(r"([a-z_0-9]+)\((.*)\) += (-?\d+)", line)
        if not call or call.group(3).startswith("-"):
            continue
        name, args, result = call.groups()
        quoted = re.findall(r'"([^"]*)"', args)
        fd = re.match(r"(\d+)", args)
        if name == "openat" and quoted:
            # A descriptor number is used again once it was closed.
            directories.discard(result)
            nameless.discard(result)
            written.pop(result, None)
            if "O_DIRECTORY" in args:
                directories.add(result)
            if "O_CREAT" in args:
                opened[quoted[0]] = result
            if "O_TMPFILE" in args:
                nameless.add(result)
        elif name == "write" and fd:
            written[fd.group(1)] = False
        elif name in ("fsync", "fdatasync") and fd:
            written[fd.group(1)] = True
            if fd.group(1) in directories:
                waiting = []
        elif name == "syncfs":
            waiting = []
        elif name in ("rename", "renameat", "renameat2", "link", "linkat") and len(quoted) == 2:
            source, destination = quoted
            # A file made without a name gets its first one: it is put in
            # place only by what renames or links it from there.
            own = re.fullmatch(r"/proc/self/fd/(\d+)", source)
            if own and own.group(1) in nameless:
                opened[destination] = own.group(1)
                continue
            if source not in opened:
                continue
            if not written.get(opened[source], False):
                faults.append("%s put %s in place unflushed" % (name, destination))
            faults += ["%s was put in place before the directory was flushed after %s"
                       % (destination, earlier) for earlier in waiting]
            waiting.append(destination)
            placed = placed or re.fullmatch(target, destination) is not None
    faults += ["no directory flushed after %s was put in place" % late for late in waiting]
    if not placed:
        faults.append("nothing was put in place as %s" % target)
    return faults


def check_point(game, call, nth):
    """Kills a round at the nth call of call; what went wrong, or None."""
    with tempfile.TemporaryDirectory() as folder:
        listed = with_old_list(folder)
        strace = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                  "-e", "inject=%s:signal=KILL:when=%d" % (call, nth)]
        if play(game, folder, "Killed", strace) != -9:
            return NOT_REACHED
        names = names_at(listed)
        if names is None or sorted(names) not in (sorted(OLD), sorted(OLD + ["Killed"])):
            return "the killed round left the list as %r" % (names,)
        status = play(game, folder, "Next")
        if status != 0:
            return "the next round ended with status %d" % status
        names = names_at(listed) or []
        missing = [name for name in OLD + ["Next"] if name not in names]
        if missing:
            return "the next round's list lacks %s" % ", ".join(missing)
        left = [entry for entry in os.listdir(folder)
                if entry not in ("highscores.txt", "highscores.txt.lck")
                and not re.fullmatch(r"highscores\.txt\.bak\.[0-9]+", entry)]
        if left:
            return "left beside the list: %s" % ", ".join(sorted(left))
    return None


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: kill_points.py GAME\n")
        return 2
    if shutil.which("strace") is None:
        return skip_test("kill_points: skipped: strace is not installed")
    game = os.path.abspath(sys.argv[1])
    lines = traced(game)
    failures = 0
    faults = unflushed(lines, r"highscores\.txt") + unflushed(
        traced(game, OLD_LIST + "not an entry\n"), r"highscores\.txt\.bak\.1")
    unreadable = traced_in_unreadable_folder(game)
    if unreadable is None:
        print("a round in a folder its player may not read: skipped, as it needs root and setpriv")
    else:
        faults += ["in a folder its player may not read: " + fault
                   for fault in unflushed(unreadable, r"highscores\.txt")]
    for fault in faults:
        failures += 1
        print("FAIL: %s" % fault)
    calls = system_calls(lines)
    seen = {"execve": 1}
    unreached = 0
    for call in calls:
        seen[call] = seen.get(call, 0) + 1
        fault = check_point(game, call, seen[call])
        if fault == NOT_REACHED:
            unreached += 1
        elif fault:
            failures += 1
            print("FAIL at %s #%d: %s" % (call, seen[call], fault))
    print("%d kill points, %d not reached, %d failed" % (len(calls), unreached, failures))
    return 1 if failures or unreached == len(calls) else 0


if __name__ == "__main__":
    sys.exit(main())
