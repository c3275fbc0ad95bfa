#!/usr/bin/env python3
"""Games on a GlusterFS volume lose nothing they stored when a server fails.

On the rig of gluster_test.py (a GlusterFS server of the test's own in a
network namespace of its own, torn down on every path), a volume replicated
on two bricks is mounted twice, as two machines would, and crowds of CROWD
games of the game binary, split over the two mounts, all answer at once
while one of these faults strikes:

  brick    one brick's server process is killed (SIGKILL) while the crowd
           writes, and started again; the volume heals after the crowd;
  client   the FUSE client of one mount is killed while one of its games
           writes the list under the lock; the mount is made again after;
  restart  the volume is stopped and started again while games wait for
           the lock.

Game i plays on mount i % 2 and on one of two lists, (i // 2) % 2, so that
each list gets fewer games than it keeps. After each crowd, once the
volume has healed, each list is read through both mounts and from both
bricks. Every game must exit with status 0 within its bound and either say
nothing on standard error, or that its entry is now stored or already
stored (its entry is stored), or, in its last line, that its entry is not
stored, without advice to remove files. No list may be torn or hold a name twice, and none
may lack the entry of a game that called it stored.

What GlusterFS itself does is told apart, and fails only with the options
a share needs: a list left in split-brain (then a game played on it must
say so, and every entry stored must be on a brick), a volume left needing
heal, and games asleep in a request that their client never answers (they
are ended by killing that client, and the mount is made again). Each
fault is played ROUNDS times (FAULT_ROUNDS in the environment, 3 unless
set) with the volume's default options, and again with the options the
README asks of a share (the client caches off, client quorum auto).

    gluster_faults.py GAME [FAULT...]

FAULT is brick, client or restart; all three when none is given. Prints per
fault and options the crowds, the games, the entries stored, those stored
that a list lacks (lost: there must be none), the games that told their
player that their entry is not stored, and what GlusterFS did. Exits with
0 when every check holds, 1 when one does not, and 77 (a skipped test for
CTest) with one line where the rig cannot run.
"""

import contextlib
import ctypes
import os
import random
import re
import select
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing of the rig's import in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gluster_test as rig  # noqa: E402 (the rig, beside this file)
from skip import skip_test  # noqa: E402 (tests/skip.py, beside this folder)

NAME = "highscore_gluster_faults"
CROWD = 200
ROUNDS = int(os.environ.get("FAULT_ROUNDS", "3"))
KEPT = rig.kept_entries()
VOLUME = "faults"
FAULTS = ("brick", "client", "restart")
# The options a share needs (README.md, "A list on a share"): the client
# caches that answer a read from an earlier file off, and the client quorum
# an administrator of a volume of two bricks chooses.
SHARE_OPTIONS = (("performance.quick-read", "off"), ("performance.stat-prefetch", "off"),
                 ("performance.open-behind", "off"), ("performance.write-behind", "off"),
                 ("cluster.quorum-type", "auto"))
# A game waits at most 10 s for the lock and what it does under it; its
# round, the start and the table, takes a moment more on a loaded machine.
GAME_LIMIT = 25
# A volume of two bricks heals a crowd's few files within a few seconds.
HEAL_LIMIT = 10
WON = re.compile(rb"in ([0-9]+)\.([0-9]{6}) Sekunde\(n\) gefunden und ([0-9]+) Punkte")
NOT_STORED = "your entry is not stored"
NOW_STORED = "your entry is now stored in highscores.txt"
ALREADY_STORED = "your entry is already stored"
UNANSWERED = "the share has not answered"


class Reaper(threading.Thread):
    """Reaps the server's daemons once their parent is gone: this process is
    their subreaper, as a server's init would be. Unreaped, a killed brick
    stays a zombie, and glusterd takes it for running and never starts it
    again. Only processes that no subprocess.Popen of this program waits
    for are reaped: those whose parent is this process but which it did not
    start (their command names one of the daemons)."""

    DAEMONS = ("glusterfsd", "glusterfs", "glfs_epoll000", "glfs_timer")

    def __init__(self):
        super().__init__(daemon=True)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.02):
            for pid in self.zombies():
                with contextlib.suppress(ChildProcessError):
                    os.waitpid(pid, os.WNOHANG)

    @staticmethod
    def zombies():
        mine = str(os.getpid())
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            with contextlib.suppress(OSError):
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)
                    comm = fields[0].split("(", 1)[1]
                    state, ppid = fields[1].split()[0:2]
                if ppid == mine and state == "Z" and comm.startswith(Reaper.DAEMONS):
                    found.append(int(entry))
        return found


def become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise rig.Failure("cannot become the subreaper of the server's daemons")


def processes(command_name, word):
    """The pids of the processes named command_name whose arguments hold word."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):
            with open("/proc/%s/comm" % entry) as comm:
                if comm.read().strip() != command_name:
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                if word.encode() in cmdline.read().split(b"\0"):
                    found.append(int(entry))
    return found


def kill_all(pids):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def mount(server, mount_point):
    os.makedirs(mount_point, exist_ok=True)
    rig.run(["mount", "-t", "glusterfs", "-o", "log-file=%s.log" % mount_point,
             "%s:/%s" % (rig.SERVER, VOLUME), mount_point], "mounting " + VOLUME, server.log)
    if mount_point not in rig.fuse_mounts():
        raise rig.Failure("%s is not a GlusterFS mount where the games run" % mount_point)


def unmount(mount_point):
    for _ in range(50):
        if mount_point not in rig.fuse_mounts() or rig.quietly(["umount", mount_point]):
            return
        time.sleep(0.1)
    rig.quietly(["umount", "-l", mount_point])


class Game:
    """One game of a crowd and what it said."""

    def __init__(self, index, folder, said):
        self.name = "game %d" % index
        self.err_path = os.path.join(said, "game-%d" % index)
        with open(self.err_path, "wb") as stderr:
            self.process = subprocess.Popen([GAME, self.name], cwd=folder, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=stderr)
        self.status = None
        self.entry = None  # (points, micros) that the game said it scored
        self.err = ""
        self.shown = b""
        self.waits_for = ""  # where a game that hangs sleeps in the kernel


def play_crowd(folders, said, fault):
    """Plays CROWD games, game i in folders[i % len(folders)], all shown their numbers
    first and then answering at once; fault(games) runs as they answer.
    Returns the games, each done."""
    games = []
    try:
        for i in range(CROWD):
            games.append(Game(i, folders[i % len(folders)], said))
        deadline = time.monotonic() + rig.STEP_LIMIT
        answers = []
        for game in games:
            game.process.stdin.write(b"3\n")
            game.process.stdin.flush()
            numbers = re.search(rb"Numbers:([ 0-9]*)\n",
                                rig.read_until(game.process, rig.PROMPT, deadline))
            if not numbers:
                raise rig.Failure("a game showed no numbers")
            values = numbers.group(1).split()
            answers.append(next(v for v in values if values.count(v) == 2))
        for game, answer in zip(games, answers):
            game.process.stdin.write(answer + b"\n")
            game.process.stdin.close()
        fault(games)
        finish(games)
    finally:
        # A game asleep in a request its client never answers outlives even
        # SIGKILL; end_hangs() ends it.
        for game in games:
            if game.process.poll() is None:
                game.process.kill()
                with contextlib.suppress(subprocess.TimeoutExpired):
                    game.process.wait(timeout=1)
    for game in games:
        with open(game.err_path, "rb") as err:
            game.err = err.read().decode(errors="replace")
    return games


def finish(games):
    """Reads what each game prints until it ends, within GAME_LIMIT; a game
    still running then is marked hung."""
    deadline = time.monotonic() + GAME_LIMIT
    for game in games:
        fd = game.process.stdout.fileno()
        while True:
            # Past the deadline, what a game that ended has left is still read.
            left = max(0, deadline - time.monotonic())
            if not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            game.shown += chunk
        try:
            game.status = game.process.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            game.status = "hung"
            with contextlib.suppress(OSError):
                with open("/proc/%d/wchan" % game.process.pid) as wchan:
                    game.waits_for = wchan.read()
        won = WON.search(game.shown)
        if won:
            game.entry = (int(won.group(3)), int(won.group(1)) * 1000000 + int(won.group(2)))


def end_hangs(vol, games):
    """Ends games that hang in a request to a client that never answers, by
    killing that client (only that ends such a wait), and makes its mount
    again; the sides whose client was killed."""
    sides = {i % 2 for i, g in enumerate(games) if g.status == "hung"}
    for side in sides:
        kill_all(vol.client_pids(side))
    for game in games:
        if game.status == "hung":
            with contextlib.suppress(subprocess.TimeoutExpired):
                game.process.wait(timeout=rig.STEP_LIMIT)
    return sides


def list_at(path):
    """The entries (name, points, micros) of the list at path in its order;
    None when it is no whole list."""
    try:
        with open(path) as list_file:
            lines = list_file.read().split("\n")
    except FileNotFoundError:
        return []
    if lines[0] != "highscores v1" or lines[-1] != "":
        return None
    entries = []
    for line in lines[1:-1]:
        fields = line.split("\t")
        if len(fields) != 5 or not re.fullmatch(r"[0-9]+\.[0-9]{6}", fields[1]):
            return None
        entries.append((fields[4], int(fields[0]), int(fields[1].replace(".", ""))))
    return entries


def ranks_before(entry, other):
    """Whether (points, micros) entry ranks before other; a tie is unknown."""
    return entry[0] > other[0] or (entry[0] == other[0] and entry[1] < other[1])


def check_list(where, path, games, faults):
    """The faults of the list at path: unreadable, torn, doubled, or lacking
    an entry stored. The names of the games that stored without a word that
    it lacks go to lost."""
    try:
        entries = list_at(path)
    except OSError as error:
        try:
            status = os.getxattr(path, "replica.split-brain-status")
        except OSError as why:
            status = why.strerror
        faults.append("the list %s cannot be read: %s (%s)" % (where, error.strerror, status))
        return set()
    if entries is None:
        faults.append("the list %s is torn" % where)
        return set()
    names = [e[0] for e in entries]
    if len(set(names)) != len(names):
        faults.append("the list %s holds %d entries twice" % (where, len(names) - len(set(names))))
    lost = set()
    last = (entries[-1][1], entries[-1][2]) if len(entries) >= KEPT else None
    for game in games:
        if stored_silently(game) and game.name not in names and (
                last is None or ranks_before(game.entry, last)):
            lost.add(game.name)
    if lost:
        faults.append("the list %s lacks %d entries that games said nothing about, %s"
                      % (where, len(lost), ", ".join(sorted(lost)[:5])))
    return lost


def stored_silently(game):
    """Whether the game told its player nothing but that its entry is stored."""
    if game.status != 0 or game.entry is None:
        return False
    return not game.err or game.err.rstrip("\n").split("\n")[-1].endswith(
        (NOW_STORED, ALREADY_STORED))


def check_games(games, faults):
    """Every game ended in time and said nothing or one clear line."""
    failed = [g for g in games if g.status not in (0, "hung")]
    if failed:
        faults.append("%d games exited with %s" % (len(failed), failed[0].status))
    unclear = [g for g in games if g.err and g.status != "hung" and not plain(g.err)]
    if unclear:
        faults.append("%d games did not say plainly whether their entry is stored, "
                      "the first: %r" % (len(unclear), unclear[0].err))
    unwon = [g for g in games if g.status == 0 and g.entry is None]
    if unwon:
        faults.append("%d games did not win their round" % len(unwon))


def plain(err):
    """Whether err tells, in lines of the component, whether the entry is
    stored, without advice to remove files."""
    lines = err.rstrip("\n").split("\n")
    return (all(line.startswith("highscores: ") and "remove it" not in line for line in lines) and
            lines[-1].endswith((NOT_STORED, NOW_STORED, ALREADY_STORED,
                                "stored only if it answers")))


class Volume:
    """The replicated volume of the run, started, and its two mounts."""

    def __init__(self, server, options, label):
        self.server = server
        self.options = options
        self.bricks = [os.path.join(server.scratch, "%s-%s-brick%d" % (VOLUME, label, i))
                       for i in (0, 1)]
        self.mounts = [os.path.join(server.scratch, "%s-%s-%s" % (VOLUME, label, side))
                       for side in "ab"]

    def __enter__(self):
        for path in self.bricks:
            os.makedirs(path)
        self.server.gluster("creating the volume", "volume", "create", VOLUME, "replica", "2",
                            *["%s:%s" % (rig.SERVER, path) for path in self.bricks], "force")
        for key, value in self.options:
            self.server.gluster("setting " + key, "volume", "set", VOLUME, key, value)
        # The heal of a crowd's list starts when the test asks for it.
        self.server.gluster("starting the volume", "volume", "start", VOLUME)
        for mount_point in self.mounts:
            mount(self.server, mount_point)
        return self

    def __exit__(self, *exc):
        for mount_point in self.mounts:
            unmount(mount_point)
        with contextlib.suppress(rig.Failure):
            self.server.gluster("stopping the volume", "volume", "stop", VOLUME, "force")
        with contextlib.suppress(rig.Failure):
            self.server.gluster("deleting the volume", "volume", "delete", VOLUME)
        return False

    def brick_pids(self, brick):
        return processes("glusterfsd", self.bricks[brick])

    def client_pids(self, side):
        return processes("glusterfs", self.mounts[side])

    def start_force(self):
        """Starts what of the volume is not running; true once every brick runs."""
        deadline = time.monotonic() + rig.STEP_LIMIT
        while time.monotonic() < deadline:
            rig.quietly(self.server.cli("volume", "start", VOLUME, "force"))
            if all(self.brick_pids(i) for i in (0, 1)) and self.online():
                return True
            time.sleep(0.2)
        return False

    def online(self):
        status = subprocess.run(self.server.cli("volume", "status", VOLUME, "detail"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True).stdout
        return status.count("Online               : Y") == 2

    def unhealed(self):
        """The names in the bricks' indices of what still needs heal (heal
        info asks glusterd at its usual socket, which the rig moves)."""
        found = set()
        for brick in self.bricks:
            for index in ("xattrop", "dirty", "entry-changes"):
                folder = os.path.join(brick, ".glusterfs", "indices", index)
                with contextlib.suppress(FileNotFoundError):
                    found |= {"%s:%s/%s" % (brick, index, name) for name in os.listdir(folder)
                              if not name.startswith(index + "-")}
        return found

    def heal(self, paths, before):
        """Heals the volume: "healed" once nothing needs heal but what did
        before (a set of unhealed()), "split-brain" once the client says that
        the copies of one of paths differ, or "pending" after HEAL_LIMIT."""
        deadline = time.monotonic() + HEAL_LIMIT
        while time.monotonic() < deadline:
            if not self.unhealed() - before:
                return "healed"
            if any(in_split_brain(path) for path in paths):
                return "split-brain"
            rig.quietly(self.server.cli("volume", "heal", VOLUME))
            time.sleep(0.5)
        return "pending"


def writing(games, side):
    """Whether a game on mount side (0 or 1) writes its temporary file now."""
    for game in games[side::2]:
        with contextlib.suppress(OSError):
            for fd in os.listdir("/proc/%d/fd" % game.process.pid):
                if ".tmp." in os.readlink("/proc/%d/fd/%s" % (game.process.pid, fd)):
                    return True
    return False


def wait_for_writers(games, side, limit=3.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and not writing(games, side):
        time.sleep(0.001)


def in_split_brain(path):
    """Whether GlusterFS's client says that the copies of path differ."""
    try:
        return b"split-brain:yes" in os.getxattr(path, "replica.split-brain-status")
    except OSError:
        return False


def readable(path):
    try:
        list_at(path)
        return True
    except OSError:
        return False


def check_told_on_broken(folder, said, split, faults):
    """A game on a list that its share cannot read (split: in split-brain,
    which it must name) says plainly that it stores nothing."""
    game = Game(CROWD, folder, said)
    try:
        shown = rig.read_until(game.process, b"Wie viele", time.monotonic() + rig.STEP_LIMIT)
        game.process.stdin.write(b"3\n")
        game.process.stdin.flush()
        shown += rig.read_until(game.process, rig.PROMPT, time.monotonic() + rig.STEP_LIMIT)
        values = re.search(rb"Numbers:([ 0-9]*)\n", shown).group(1).split()
        game.process.stdin.write(next(v for v in values if values.count(v) == 2) + b"\n")
        game.process.stdin.close()
        finish([game])
    finally:
        if game.process.poll() is None:
            game.process.kill()
            game.process.wait()
    with open(game.err_path) as err:
        text = err.read()
    # While a restarted volume settles, the client may say split-brain at one
    # moment and not the next: the game must name it where the share still
    # says so once the game has ended too.
    if split and "split-brain" not in text:
        split = in_split_brain(os.path.join(folder, "highscores.txt"))
    if (split and "split-brain" not in text) or not plain(text) or NOT_STORED not in text:
        faults.append("a game on a list its share cannot read said %r" % text)


def connected(folder):
    """Whether the mount of folder reads and writes again within STEP_LIMIT:
    a client finds a brick that started again a few seconds later."""
    deadline = time.monotonic() + rig.STEP_LIMIT
    probe = os.path.join(folder, "probe")
    while time.monotonic() < deadline:
        try:
            os.listdir(folder)
            with open(probe, "w") as written:
                written.write("probe\n")
            os.remove(probe)
            return True
        except OSError:
            time.sleep(0.2)
    return False


def play_round(vol, fault, number, tally, faults):
    """One crowd under the fault, its games on two lists of their own (so
    that each keeps every entry); adds to tally."""
    lists = ["round-%d-%s" % (number, which) for which in "xy"]
    for folder in lists:
        os.makedirs(os.path.join(vol.mounts[0], folder))
    said = os.path.join(vol.mounts[0] + "-said-%s-%d" % (fault, number))
    os.makedirs(said)
    side = number % 2  # the brick or client the fault strikes, in turn
    events = []
    unhealed_before = vol.unhealed()  # left by an earlier round

    def strike(games):
        if fault == "brick":
            time.sleep(random.uniform(0.05, 0.4))
            kill_all(vol.brick_pids(side))
            time.sleep(random.uniform(0.2, 1.0))
            if not vol.start_force():
                events.append("the killed brick did not start again")
        elif fault == "client":
            wait_for_writers(games, side)
            kill_all(vol.client_pids(side))
        else:
            time.sleep(random.uniform(0.05, 0.3))
            rig.quietly(vol.server.cli("volume", "stop", VOLUME, "force"))
            time.sleep(random.uniform(0.1, 0.5))
            if not vol.start_force():
                events.append("the volume did not start again")

    # Game i plays on mount i % 2, on list (i // 2) % 2.
    games = play_crowd([os.path.join(vol.mounts[i % 2], lists[(i // 2) % 2]) for i in range(4)],
                       said, strike)
    round_faults = list(events)
    hung = [g for g in games if g.status == "hung"]
    remount = set()
    if hung:
        # GlusterFS's client, not the game: a game asleep in a request to a
        # client that never answers cannot end its wait, and only the end of
        # that client ends it.
        # It must still tell its player.
        tally["hung"] += len(hung)
        untold = [g for g in hung if g.waits_for != "request_wait_answer" or
                  UNANSWERED not in g.err]
        if untold:
            round_faults.append("%d games did not end within %d s (asleep in %s), %d of them "
                                "untold" % (len(hung), GAME_LIMIT, hung[0].waits_for,
                                            len(untold)))
        remount = end_hangs(vol, games)
    check_games(games, round_faults)
    if fault == "client":
        remount.add(side)
    for again in remount:
        unmount(vol.mounts[again])
        mount(vol.server, vol.mounts[again])
    for side in (0, 1):
        if not all(connected(os.path.join(vol.mounts[side], folder)) for folder in lists):
            round_faults.append("mount %s does not answer again" % "ab"[side])
    healed = vol.heal([os.path.join(vol.mounts[0], folder, "highscores.txt") for folder in lists],
                      unhealed_before)
    if healed == "pending":
        # GlusterFS can leave a file it cannot heal by itself; the lists must
        # still hold every entry stored.
        tally["unhealed"] += 1
    time.sleep(1.5)  # a client's caches of the list last 1 s by default
    lost = set()
    for which, folder in enumerate(lists):
        on_list = [g for i, g in enumerate(games) if (i // 2) % 2 == which]
        lost |= check_folder(vol, folder, on_list, said, tally, round_faults)
    tally["rounds"] += 1
    tally["games"] += len(games)
    tally["stored"] += sum(1 for g in games if stored_silently(g))
    tally["told"] += sum(1 for g in games if g.err.rstrip("\n").endswith(NOT_STORED))
    tally["lines"] += sum(1 for g in games if g.err.count("\n") > 1)
    for g in games:
        if g.err:
            tally["said"].add(re.sub(r"[0-9]+", "N", g.err.strip()))
    tally["lost"] += len(lost)
    for f in round_faults:
        faults.append("%s, round %d: %s" % (fault, number, f))


def check_folder(vol, folder, games, said, tally, faults):
    """Checks the list in folder through both mounts and on both bricks;
    the names of the games whose entry is lost."""
    views = [("%s through mount %s" % (folder, "ab"[i]),
              os.path.join(vol.mounts[i], folder, "highscores.txt")) for i in (0, 1)]
    bricks = [("%s on brick %d" % (folder, i),
               os.path.join(vol.bricks[i], folder, "highscores.txt")) for i in (0, 1)]
    split = in_split_brain(views[0][1])
    if split or not readable(views[0][1]):
        # GlusterFS's state, not the game's: a volume of two bricks can end
        # so when they restart, its copies differing (split-brain) or their
        # names no longer the same file. A game there must say plainly that
        # it stores nothing (and what split-brain is); what the games
        # stored must be in a brick's copy.
        tally["split" if split else "unreadable"] += 1
        check_told_on_broken(os.path.join(vol.mounts[0], folder), said, split, faults)
        lost_on = [check_list(where, path, games, []) for where, path in bricks]
        lost = lost_on[0] & lost_on[1]
        if lost:
            faults.append("neither brick's list in %s holds %d entries that games said "
                          "nothing about" % (folder, len(lost)))
        return lost
    lost = set()
    for where, path in views + bricks:
        lost |= check_list(where, path, games, faults)
    return lost


def run_faults(server, names, options, label):
    failed = []
    with Volume(server, options, label) as vol:
        for fault in names:
            tally = dict(rounds=0, games=0, stored=0, lost=0, told=0, lines=0, split=0, hung=0,
                         unhealed=0, unreadable=0, said=set())
            faults = []
            began = time.monotonic()
            for number in range(ROUNDS):
                play_round(vol, fault, number + FAULTS.index(fault) * 100,
                           tally, faults)
            print("%s, %s options: %d crowds, %d games, %d entries stored, %d lost, %d told "
                  "not stored (%d in more than one line), %d hung in the client, "
                  "lists %d in split-brain, %d else unreadable, %d rounds unhealed, %.0f s"
                  % (fault, label, tally["rounds"], tally["games"], tally["stored"],
                     tally["lost"], tally["told"], tally["lines"], tally["hung"], tally["split"],
                     tally["unreadable"], tally["unhealed"],
                     time.monotonic() - began),
                  flush=True)
            for text in sorted(tally["said"]):
                print("  said: %r" % text)
            for f in faults:
                print("  FAIL %s options: %s" % (label, f), flush=True)
            failed += faults
    return failed


def inside(scratch, args):
    global GAME
    GAME = os.path.abspath(args[0])
    names = args[1:] or list(FAULTS)
    become_subreaper()
    reaper = Reaper()
    reaper.start()
    server = rig.Server(scratch)
    try:
        server.start()
        failed = run_faults(server, names, (), "default")
        failed += run_faults(server, names, SHARE_OPTIONS, "share")
        return 1 if failed else 0
    finally:
        server.stop()
        deadline = time.monotonic() + rig.STEP_LIMIT
        while rig.others_in_this_namespace() and time.monotonic() < deadline:
            time.sleep(0.05)
        reaper.stopping.set()


def main():
    try:
        args = sys.argv[1:]
        if len(args) >= 2 and args[0] == "--inside":
            return inside(args[1], args[2:])
        if args and all(a in FAULTS for a in args[1:]):
            return rig.supervise([os.path.abspath(args[0])] + args[1:], script=__file__)
        sys.stderr.write("usage: gluster_faults.py GAME [brick|client|restart...]\n")
        return 2
    except rig.Skip as why:
        return skip_test("%s: skipped: %s" % (NAME, why))
    except rig.Failure as fault:
        print("FAIL: %s" % fault)
        return 1


if __name__ == "__main__":
    sys.exit(main())
