#!/usr/bin/env python3
"""Games on two clients of a real GlusterFS volume keep every entry.

The test starts a GlusterFS server of its own and mounts one volume twice
through the FUSE client, as two machines would; then it checks that a lock
taken through one mount holds through the other, and plays 60 games of the
game binary at once (fewer if the list keeps fewer entries), alternating
between the mounts, all answering at the same moment. Every one of their
entries must be in the list (read from the
bricks: a client may still show the list the other one replaced), and no
game may say anything on standard error. Given WAIT_TEST (the share test
program), it also has that program check that a game waiting through one
mount for a lock held through the other sleeps in flock and ends at its
deadline: GlusterFS's client ends a lock request at a signal. It does so
for a volume of one brick and for a volume replicated on two bricks, or
with --only for the one named, so that the two can run side by side.

    gluster_test.py [--only single|replica] GAME [WAIT_TEST]
    gluster_test.py --planted GAME
    gluster_test.py --volume single|replica COMMAND [ARG...]

The --planted form has another user plant 5,000 and then 100,000 names in
the list's folder, a sticky world-writable one on the volume of one brick,
so that the list lies past the part of the folder that a turn reads (those
past the first 5,000 go straight to the brick: through FUSE they take well
over a minute). Then 12 games, alternating between the two mounts, must
keep their entries and say nothing, and one game (counted with strace,
where it is installed) must read at most twice the entries that a turn
reads of the folder. It does so again with 5,000 names on a volume without
open-behind, whose client keeps a stale name for a second.

The third form sets up the same and runs COMMAND inside instead of the
games, with "{a}" and "{b}" in its arguments standing for the two mount
points of the volume of one brick or of the replicated one, and exits with
its status: for instance a benchmark, bench/crowd --dir {a} 16 64 200.

Nothing of the machine's is touched. Everything runs in a network namespace
of the run's own, with a veth pair inside it that carries the server's
private address (glusterd takes no loopback address as a brick host) and no
route out, and with its own hosts file that names that address; so the
server's ports are the namespace's alone and two runs at once do not meet.
glusterd's state, run and log folders are temporary folders bind-mounted
over the machine's in the mount namespace that "ip netns exec" gives, where
the server, both mounts and the games run. The test tears all of it down
as it goes; and a watcher process, outside the test's process tree, ends
every process left in the namespace and deletes the namespace, its hosts
file and the temporary folders once this program is gone, also when it is
killed at its time limit.

Exits with 0 when every check holds, 1 when one does not, and 77 (a skipped
test for CTest) with one line where network namespaces, FUSE or glusterd
cannot run here.
"""

import contextlib
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from skip import skip_test  # noqa: E402 (tests/skip.py, beside this folder)

NAME = "highscore_gluster_test"


def source_constant(path, name):
    """The number that the component's source path (under highscore/) gives
    the constant name, as "name = N;"."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                          "highscore", path)
    with open(source) as text:
        found = re.search(r"\b%s = (\d+);" % name, text.read())
    if not found:
        raise SystemExit("%s: no %s in %s" % (NAME, name, source))
    return int(found.group(1))


def kept_entries():
    """How many entries the list keeps: keptEntries in highscore/entry.h."""
    return source_constant("entry.h", "keptEntries")


# Every game's entry must stay, so there are never more than the list keeps.
GAMES = min(60, kept_entries())
PROMPT = b"Welche Zahl kommt doppelt vor: "
# The namespace is the run's own, so its address and glusterd's ports need
# not differ between runs; glusterd's bricks find it on its standard port.
ADDRESS = "10.200.0.1"
SERVER = "share-server"
NETNS_ETC = "/etc/netns"
STATE_DIRS = ("/var/lib/glusterd", "/run/gluster", "/var/log/glusterfs")
STEP_LIMIT = 20  # seconds for any one step: a hang fails the step
# The volumes: their bricks and the options that make them.
CASES = {"single": (1, []), "replica": (2, ["replica", "2"])}


class Skip(Exception):
    """This machine cannot run the test; the message says why."""


class Failure(Exception):
    """A check or a step of the set-up failed; the message says which."""


def run(command, what, log):
    """Runs command with its output appended to the file log; raises Failure
    with what and the output when it fails. Daemons that the command starts
    keep nothing of this program's open."""
    with open(log, "a+") as out:
        start = out.tell()
        try:
            status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=out, timeout=STEP_LIMIT).returncode
        except subprocess.TimeoutExpired:
            status = "timed out"
        if status != 0:
            out.seek(start)
            raise Failure("%s failed (%s): %s" % (what, status, out.read().strip()))


def quietly(command):
    """Runs command without its output; whether it exited with status 0."""
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


# --- outside the namespace: make it, watch over it, remove it ---------------

def pids_in(netns):
    return [int(pid) for pid in subprocess.run(
        ["ip", "netns", "pids", netns], stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL, text=True).stdout.split()]


def remove_all(netns, scratch, made_etc_netns):
    """Ends every process in the namespace, then removes it, its hosts file
    and the scratch folder. Its mount namespace, with the bind mounts and
    the FUSE mounts, goes with its last process."""
    for _ in range(100):
        pids = pids_in(netns)
        if not pids:
            break
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.05)
    quietly(["ip", "netns", "delete", netns])
    shutil.rmtree(os.path.join(NETNS_ETC, netns), ignore_errors=True)
    if made_etc_netns:
        with contextlib.suppress(OSError):
            os.rmdir(NETNS_ETC)  # only while no other namespace has a folder there
    shutil.rmtree(scratch, ignore_errors=True)


def start_watcher(netns, scratch, made_etc_netns):
    """Starts the watcher; returns the pipe end whose closing (also by this
    process's death) makes it remove everything, and one that reaches its
    end once the watcher is done. The watcher is no descendant of this
    process: CTest ends a test at its time limit with all its descendants."""
    gone, alive = os.pipe()
    finished, done = os.pipe()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        os.setsid()  # out of the process group and the terminal of the test
        if os.fork() != 0:
            os._exit(0)  # the watcher is left to init
        os.close(alive)
        os.close(finished)
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)  # CTest waits for the test's output to end
        while True:
            try:
                os.read(gone, 1)
                break
            except InterruptedError:
                continue
        remove_all(netns, scratch, made_etc_netns)
        os._exit(0)  # closes done
    os.waitpid(pid, 0)
    os.close(gone)
    os.close(done)
    return alive, finished


def make_namespace(netns):
    """Makes the namespace with the server's address on one end of a veth
    pair inside it and the hosts file that names it; raises Skip where
    network namespaces cannot be made."""
    if not quietly(["ip", "netns", "add", netns]):
        raise Skip("cannot make a network namespace here (ip netns add failed)")
    for command in (["link", "add", "dz0", "type", "veth", "peer", "name", "dz1"],
                    ["addr", "add", ADDRESS + "/24", "dev", "dz0"],
                    ["link", "set", "lo", "up"], ["link", "set", "dz0", "up"],
                    ["link", "set", "dz1", "up"]):
        if not quietly(["ip", "-n", netns] + command):
            raise Skip("cannot set up a veth pair in a network namespace (ip %s failed)"
                       % " ".join(command))
    if not quietly(["ip", "netns", "exec", netns, "true"]):
        raise Skip("cannot run programs in a network namespace (ip netns exec failed)")
    folder = os.path.join(NETNS_ETC, netns)
    for _ in range(3):  # another run may remove an empty /etc/netns meanwhile
        with contextlib.suppress(FileNotFoundError):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "hosts"), "w") as hosts:
                hosts.write("127.0.0.1 localhost\n%s %s\n" % (ADDRESS, SERVER))
            return
    raise Failure("cannot write " + os.path.join(folder, "hosts"))


def why_not_here():
    """Why this machine cannot run the test; None when it may."""
    if os.geteuid() != 0:
        return "needs root to make a network namespace and mount file systems"
    for command, package in (("ip", "iproute2"), ("glusterd", "glusterfs-server"),
                             ("gluster", "glusterfs-server"),
                             ("mount.glusterfs", "glusterfs-client")):
        if shutil.which(command) is None:
            return "%s is not installed (%s)" % (command, package)
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        return "FUSE cannot be used here (/dev/fuse: %s)" % error.strerror
    return None


def supervise(args, script=__file__):
    """Runs the test (args: the game) or a command on a volume (args:
    --volume, its kind, the command) in the namespace; the exit status.
    script is the program run there with --inside, the scratch folder and
    args: this one, or another test of the same rig."""
    why = why_not_here()
    if why:
        raise Skip(why)
    netns = "doppelzahl-gluster-%d-%s" % (os.getpid(), os.urandom(4).hex())
    scratch = tempfile.mkdtemp(prefix="doppelzahl-gluster.")
    made_etc_netns = not os.path.isdir(NETNS_ETC)
    alive, finished = start_watcher(netns, scratch, made_etc_netns)
    try:
        make_namespace(netns)
        sys.stdout.flush()
        status = subprocess.run(["ip", "netns", "exec", netns, sys.executable,
                                 os.path.abspath(script), "--inside", scratch] + args).returncode
        left = pids_in(netns)
        if left and status == 0:
            print("FAIL: left running after the teardown: %s"
                  % ", ".join(command_of(pid) for pid in left))
            status = 1
    finally:
        os.close(alive)
        while os.read(finished, 1):
            pass
        os.close(finished)
    if status == 0:
        if os.path.exists(os.path.join(NETNS_ETC, netns)) or netns in subprocess.run(
                ["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout.split():
            print("FAIL: the namespace %s is left" % netns)
            status = 1
    return status


def command_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return str(pid)


# --- inside the namespace: the server, the volumes, the games ----------------

class Server:
    """glusterd, with its state in scratch, until stop()."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.log = os.path.join(scratch, "commands.log")
        self.socket = os.path.join(scratch, "glusterd.socket")
        self.process = None

    def start(self):
        for folder in STATE_DIRS:
            mine = os.path.join(self.scratch, "state" + folder.replace("/", "-"))
            os.makedirs(mine)
            run(["mount", "--bind", mine, folder], "bind-mounting over " + folder, self.log)
        config = os.path.join(self.scratch, "glusterd.vol")
        with open(config, "w") as vol:
            vol.write("volume management\n"
                      "    type mgmt/glusterd\n"
                      "    option working-directory /var/lib/glusterd\n"
                      "    option glusterd-sockfile %s\n"
                      "    option transport-type socket\n"
                      "    option transport.socket.bind-address %s\n"
                      "    option transport.socket.listen-port 24007\n"
                      "    option transport.socket.read-fail-log off\n"
                      "    option ping-timeout 0\n"
                      "    option event-threads 1\n"
                      "end-volume\n" % (self.socket, ADDRESS))
        log = os.path.join(self.scratch, "glusterd.log")
        self.process = subprocess.Popen(
            ["glusterd", "--no-daemon", "-f", config, "-l", log,
             "-p", os.path.join(self.scratch, "glusterd.pid")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + STEP_LIMIT
        while not quietly(self.cli("volume", "list")):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise Skip("glusterd does not run here: %s" % last_error(log))
            time.sleep(0.1)

    def cli(self, *words):
        return ["gluster", "--mode=script", "--glusterd-sock=" + self.socket,
                "--log-file=" + os.path.join(self.scratch, "cli.log")] + list(words)

    def gluster(self, what, *words):
        run(self.cli(*words), what, self.log)

    def stop(self):
        """Ends glusterd by its pid and waits for it."""
        if self.process is None or self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=STEP_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def last_error(log):
    """The last error line of a GlusterFS log, or what else can be said."""
    try:
        with open(log) as lines:
            errors = [line.strip() for line in lines if re.search(r"\] [EC] \[", line)]
    except OSError:
        return "no log written"
    return errors[-1] if errors else "it never answered"


@contextlib.contextmanager
def volume(server, name, bricks, options):
    """A started volume of the bricks (folders under scratch), deleted when
    the block ends."""
    paths = [os.path.join(server.scratch, "%s-brick%d" % (name, i)) for i in range(bricks)]
    for path in paths:
        os.makedirs(path)
    server.gluster("creating the volume " + name, "volume", "create", name, *options,
                   *["%s:%s" % (SERVER, path) for path in paths], "force")
    try:
        server.gluster("starting the volume " + name, "volume", "start", name)
        try:
            yield paths
        finally:
            server.gluster("stopping the volume " + name, "volume", "stop", name)
    finally:
        server.gluster("deleting the volume " + name, "volume", "delete", name)


def fuse_mounts():
    """The mount points of this mount namespace's GlusterFS FUSE mounts."""
    with open("/proc/self/mountinfo") as mounts:
        return {line.split()[4] for line in mounts
                if line.split(" - ")[1].startswith("fuse.glusterfs ")}


@contextlib.contextmanager
def client(server, name, mount_point):
    """The volume mounted through the FUSE client at mount_point until the
    block ends."""
    os.makedirs(mount_point)
    run(["mount", "-t", "glusterfs", "-o", "log-file=%s.log" % mount_point,
         "%s:/%s" % (SERVER, name), mount_point], "mounting " + name, server.log)
    try:
        if mount_point not in fuse_mounts():
            raise Failure("%s is not a GlusterFS mount where the games run" % mount_point)
        yield mount_point
    finally:
        for _ in range(50):
            if quietly(["umount", mount_point]):
                break
            time.sleep(0.1)
        else:
            quietly(["umount", "-l", mount_point])


def check_lock_reaches_other_client(first, second):
    """A flock taken through one mount holds through the other, and its
    release lets the other in."""
    with open(os.path.join(first, "lock-check"), "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        with open(os.path.join(second, "lock-check"), "r+") as other:
            try:
                fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
                raise Failure("a lock held through %s does not hold through %s"
                              % (first, second))
            except BlockingIOError:
                pass
            fcntl.flock(held, fcntl.LOCK_UN)
            try:
                fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise Failure("a lock released through %s still holds through %s"
                              % (first, second)) from None
    os.remove(os.path.join(first, "lock-check"))


def read_until(process, text, deadline):
    """What the game prints on standard output until text, or its end."""
    shown = b""
    fd = process.stdout.fileno()
    while text not in shown:
        if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
            raise Failure("a game did not ask for the answer in time")
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        shown += chunk
    return shown


def play_crowd(game, mounts, said):
    """Plays GAMES games, game i in mounts[i % 2] as "game i": all are
    started and shown their numbers first, then all get their answers at
    once. Returns what went wrong: games that did not exit with status 0,
    and games that said anything on standard error, with the first line."""
    deadline = time.monotonic() + STEP_LIMIT
    games = []
    try:
        for i in range(GAMES):
            with open(os.path.join(said, "game-%d" % i), "wb") as stderr:
                games.append(subprocess.Popen([game, "game %d" % i], cwd=mounts[i % 2],
                                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                              stderr=stderr))
        answers = []
        for process in games:
            process.stdin.write(b"3\n")
            process.stdin.flush()
            numbers = re.search(rb"Numbers:([ 0-9]*)\n", read_until(process, PROMPT, deadline))
            if not numbers:
                return ["a game showed no numbers"]
            values = numbers.group(1).split()
            answers.append(next(v for v in values if values.count(v) == 2))
        for process, answer in zip(games, answers):
            process.stdin.write(answer + b"\n")
            process.stdin.close()
        failed = []
        for i, process in enumerate(games):
            process.stdout.read()
            if process.wait(timeout=max(1, deadline - time.monotonic())) != 0:
                failed.append(i)
    finally:
        for process in games:
            if process.poll() is None:
                process.kill()
                process.wait()
    faults = ["%d games did not exit with status 0" % len(failed)] if failed else []
    spoke = []
    for i in range(GAMES):
        with open(os.path.join(said, "game-%d" % i), "rb") as err:
            text = err.read().decode(errors="replace")
        if text:
            spoke.append(text.split("\n")[0])
    if spoke:
        faults.append("%d games said something on standard error, the first: %s"
                      % (len(spoke), spoke[0]))
    return faults


def names_in(path):
    """The names of the list at path; None when it is no whole list."""
    with open(path) as list_file:
        lines = list_file.read().split("\n")
    if lines[0] != "highscores v1" or lines[-1] != "":
        return None
    fields = [line.split("\t") for line in lines[1:-1]]
    return None if any(len(f) != 5 for f in fields) else [f[4] for f in fields]


def check_wait(wait_test, first, second, log):
    """A game on second waits in flock for a lock held through first, and
    gives up at its deadline (wait_test --views, the share test)."""
    with open(log, "w+") as out:
        status = subprocess.run([wait_test, "--views", first, second], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=out, timeout=STEP_LIMIT).returncode
        if status != 0:
            out.seek(0)
            raise Failure("the wait for a lock held through the other mount (%s): %s"
                          % (status, out.read().strip()))


def check_case(server, game, name, wait_test):
    with volume(server, name, *CASES[name]) as brick_paths, \
            client(server, name, os.path.join(server.scratch, name + "-a")) as first, \
            client(server, name, os.path.join(server.scratch, name + "-b")) as second:
        check_lock_reaches_other_client(first, second)
        if wait_test:
            check_wait(wait_test, first, second, os.path.join(server.scratch, name + "-wait.log"))
        said = os.path.join(server.scratch, name + "-said")
        os.makedirs(said)
        faults = play_crowd(game, [first, second], said)
        # The bricks hold what the server stored; a client may show an older
        # list for a while after the other client replaced it.
        for brick in brick_paths:
            names = names_in(os.path.join(brick, "highscores.txt"))
            if names is None:
                faults.append("the list on %s is not whole" % brick)
                continue
            missing = [i for i in range(GAMES) if "game %d" % i not in names]
            if missing or len(names) != GAMES:
                faults.append("the list on %s holds %d entries and lacks %d of the %d games"
                              % (brick, len(names), len(missing), GAMES))
        if faults:
            raise Failure("%s: %s" % (name, "; ".join(faults)))
    waited = "; a wait sleeps in flock until its deadline" if wait_test else ""
    print("%s: %d games on two clients kept all %d entries%s" % (name, GAMES, GAMES, waited))


# --- names planted before the list -------------------------------------------

PLANTER = 4242  # makes names in the list's folder, and may not write the list
# The volumes of one brick, each with the names in the folder in each round
# of games and the options set before it is mounted. Without open-behind,
# GlusterFS's client keeps a stale name for a second whatever it is asked.
PLANTED_CASES = (("planted", (5000, 100000), ()),
                 ("planted-no-open-behind", (5000,), ("performance.open-behind", "off")))
THROUGH_CLIENT = 5000  # more through FUSE would take minutes; the rest go to the brick
PLANTED_GAMES = 12


def refreshed_entries():
    """How many entries of the folder a turn reads: refreshedEntries in
    highscore/file.cpp."""
    return source_constant("file.cpp", "refreshedEntries")


def plant(folder, first, last):
    """Makes the empty files planted-<first> to planted-<last - 1> in folder
    as PLANTER, each with one call."""
    code = ("import os, sys\n"
            "for i in range(%d, %d):\n"
            "    os.mknod(os.path.join(sys.argv[1], 'planted-%%06d' %% i), 0o644)\n"
            % (first, last))
    try:
        status = subprocess.run(["setpriv", "--reuid=%d" % PLANTER, "--regid=%d" % PLANTER,
                                 "--clear-groups", sys.executable, "-c", code, folder],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=6 * STEP_LIMIT)
    except subprocess.TimeoutExpired:
        raise Failure("planting %d names in %s timed out" % (last - first, folder)) from None
    if status.returncode != 0:
        raise Failure("planting names in %s failed: %s"
                      % (folder, status.stdout.decode(errors="replace").strip()))


def play_one(game, folder, name, said, env=None):
    """Plays one game in folder as name, with its standard error to said;
    what went wrong, or None."""
    deadline = time.monotonic() + STEP_LIMIT
    with open(said, "wb") as stderr:
        process = subprocess.Popen(game + [name], cwd=folder, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=stderr, env=env)
    try:
        process.stdin.write(b"3\n")
        process.stdin.flush()
        numbers = re.search(rb"Numbers:([ 0-9]*)\n", read_until(process, PROMPT, deadline))
        if not numbers:
            return "%s showed no numbers" % name
        values = numbers.group(1).split()
        process.stdin.write(next(v for v in values if values.count(v) == 2) + b"\n")
        process.stdin.close()
        process.stdout.read()
        status = process.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    with open(said, "rb") as err:
        text = err.read().decode(errors="replace").split("\n")[0]
    if text:
        return "%s said: %s" % (name, text)
    return None if status == 0 else "%s exited with %d" % (name, status)


def entries_read(trace):
    """The folder entries that the calls in an strace log of getdents64 gave."""
    with open(trace) as log:
        return sum(int(n) for n in re.findall(r"/\* (\d+) entries \*/", log.read()))


def check_planted(server, game, name, counts, settings):
    """Another user plants counts names, one round after the other, in the
    sticky, world-writable folder of the list on a volume of one brick with
    settings, so that the list lies past the entries a turn reads of the
    folder; games alternating between the two clients still keep every entry
    and say nothing, and a game reads a bounded part of the folder, not all
    of it."""
    os.chmod(server.scratch, 0o711)  # the planter goes through it to the bricks and mounts
    with volume(server, name, *CASES["single"]) as brick_paths:
        if settings:
            server.gluster("setting %s on %s" % (" ".join(settings), name),
                           "volume", "set", name, *settings)
        with client(server, name, os.path.join(server.scratch, name + "-a")) as first, \
                client(server, name, os.path.join(server.scratch, name + "-b")) as second:
            said = os.path.join(server.scratch, name + "-said")
            os.makedirs(said)
            summary = play_among_planted(game, counts, brick_paths[0], [first, second], said)
    print("%s: %d games kept their entries; %s"
          % (name, PLANTED_GAMES * len(counts), "; ".join(summary)))


def play_among_planted(game, counts, brick, mounts, said):
    """The rounds of check_planted() on the mounted volume; what to say of
    them."""
    bound = refreshed_entries()
    folders = [os.path.join(mount, "shared") for mount in mounts]
    os.mkdir(folders[0])
    os.chmod(folders[0], 0o1777)
    brick_folder = os.path.join(brick, "shared")
    planted = 0
    summary = []
    for count in counts:
        through_client = max(0, min(count, THROUGH_CLIENT) - planted)
        if through_client:
            plant(folders[0], planted, planted + through_client)
        if planted + through_client < count:
            # Straight on the brick, as PLANTER: the server gives such a file
            # its GlusterFS identity at its first lookup.
            plant(brick_folder, planted + through_client, count)
        planted = count
        shown = sum(1 for entry in os.scandir(folders[1]) if entry.name.startswith("planted-"))
        if shown != count:
            raise Failure("a client shows %d of the %d names planted" % (shown, count))
        faults = []
        players = ["%d names, game %d" % (count, i) for i in range(PLANTED_GAMES)]
        for i, player in enumerate(players):
            fault = play_one([game], folders[i % 2], player,
                             os.path.join(said, "%d-%d" % (count, i)))
            if fault:
                faults.append(fault)
        names = names_in(os.path.join(brick_folder, "highscores.txt"))
        if names is None:
            faults.insert(0, "the list on the brick is not whole")
        lost = [player for player in players if player not in (names or [])]
        if lost:
            faults.insert(0, "%d of the %d games lost their entries" % (len(lost), len(players)))
        shown = [entry.name for entry in os.scandir(folders[1])]
        place = shown.index("highscores.txt") + 1 if "highscores.txt" in shown else 0
        if faults:
            raise Failure("%d names planted, the list at place %d of the read: %s"
                          % (count, place, "; ".join(faults)))
        summary.append("%d names, the list at place %d of %d" % (count, place, len(shown)))
        if place <= bound:
            summary[-1] += " (within the %d a turn reads: no stale handle to mend)" % bound
    if shutil.which("strace") is None:
        summary.append("the folder's reads are not counted: strace is not installed")
        return summary
    trace = os.path.join(said, "counted.trace")
    # The leak checker of a sanitizer build cannot run under strace.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    fault = play_one(["strace", "-f", "-qq", "-e", "trace=getdents64", "-o", trace, game],
                     folders[1], "counted game", os.path.join(said, "counted"), env)
    read = entries_read(trace)
    # A read of the folder stops after the chunk that holds the bound's
    # last entry; the list lies further.
    if fault or read > 2 * bound:
        raise Failure("a game among %d names read %d entries of the folder, more than twice"
                      " the %d a turn reads%s" % (planted, read, bound,
                                                   "; " + fault if fault else ""))
    summary.append("a game read %d entries of the folder" % read)
    return summary


def others_in_this_namespace():
    """The processes in this network namespace besides this one."""
    mine = os.readlink("/proc/self/ns/net")
    others = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid():
            with contextlib.suppress(OSError):
                if os.readlink("/proc/%s/ns/net" % entry) == mine:
                    others.append(int(entry))
    return others


def run_on_volume(server, name, command):
    """Runs command on the two mounts of the volume; its exit status."""
    with volume(server, name, *CASES[name]), \
            client(server, name, os.path.join(server.scratch, name + "-a")) as first, \
            client(server, name, os.path.join(server.scratch, name + "-b")) as second:
        sys.stdout.flush()
        return subprocess.run([word.replace("{a}", first).replace("{b}", second)
                               for word in command]).returncode


def inside(scratch, args):
    """Starts the server in the namespace and runs the test, or the command
    of args on a volume; the exit status."""
    server = Server(scratch)
    try:
        server.start()
        if args[0] == "--volume":
            return run_on_volume(server, args[1], args[2:])
        if args[0] == "--planted":
            for name, counts, settings in PLANTED_CASES:
                check_planted(server, os.path.abspath(args[1]), name, counts, settings)
            return 0
        names = list(CASES)
        if args[0] == "--only":
            names, args = [args[1]], args[2:]
        wait_test = os.path.abspath(args[1]) if len(args) > 1 else None
        for name in names:
            check_case(server, os.path.abspath(args[0]), name, wait_test)
        return 0
    finally:
        server.stop()
        # The clients and bricks leave a moment after their unmount and stop.
        deadline = time.monotonic() + STEP_LIMIT
        while others_in_this_namespace() and time.monotonic() < deadline:
            time.sleep(0.05)


def main():
    global NAME
    try:
        args = sys.argv[1:]
        if args[:2] == ["--only", "replica"]:
            NAME = "highscore_gluster_replica_test"
        if len(args) >= 2 and args[0] == "--inside":
            return inside(args[1], args[2:])
        if len(args) == 2 and args[0] == "--planted":
            return supervise([args[0], os.path.abspath(args[1])])
        if len(args) in (1, 2) and args[0] != "--volume":
            return supervise([os.path.abspath(arg) for arg in args])
        if len(args) in (3, 4) and args[0] == "--only" and args[1] in CASES:
            return supervise(args[:2] + [os.path.abspath(arg) for arg in args[2:]])
        if len(args) >= 3 and args[0] == "--volume" and args[1] in CASES:
            return supervise(args)
        sys.stderr.write("usage: gluster_test.py [--only single|replica] GAME [WAIT_TEST]\n"
                         "       gluster_test.py --planted GAME\n"
                         "       gluster_test.py --volume single|replica COMMAND [ARG...]\n")
        return 2
    except Skip as why:
        return skip_test("%s: skipped: %s" % (NAME, why))
    except Failure as fault:
        print("FAIL: %s" % fault)
        return 1


if __name__ == "__main__":
    sys.exit(main())
