#!/usr/bin/env python3
"""Times one round of the game as a process, split into its phases.

Plays rounds of 1000 numbers through pipes, as a player would: sends the
length, reads the numbers line, answers with the repeated value, so that
every round scores and saves the list. All rounds share one scratch folder,
whose highscore list fills up over the rounds as a player's would. The game
is the timed copy game_phases (see round_phases.cpp), which notes the clock
at the edges of each phase:
  start-up   this script's spawn to createNumbers, in parts:
    exec       the process started and its libraries loaded (up to static
               initialisation; includes this script's own spawn);
    prompt     the prompt written and the length read;
  series     createNumbers;
  printing   the numbers line formatted and flushed to the pipe;
  (answer    this script reading the line and replying: the player's time,
             not counted)
  highscore  the answer judged to the list released, in parts:
    add        the answer checked (getDuplicate), the entry added and the
               result line formatted;
    load       loadHighscores: the lock taken, the file read and merged, and
               the merged list written back, the file and its folder flushed
               to disk (fsync) and renamed into place;
    show       the table formatted;
    save       saveHighscores, which finds nothing new to write;
    release    clearHighscores, the lock released;
  exit       the list released to this script seeing the process end: the
             result line and the table, buffered as the output is a pipe,
             written out, and the process torn down.

    bench/round.py build-release/bench/game_phases     30 rounds
    ROUNDS=100 bench/round.py build-release/bench/game_phases
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter

PHASES = ("start-up", "series", "printing", "highscore", "exit")
# What game_phases notes in a round, in order (see round_phases.cpp).
STAMPS = ("prompt", "series", "printing", "answer", "judging", "add", "load", "show", "save",
          "release", "exit")
PARTS = {"start-up": ("exec", "prompt"), "highscore": ("add", "load", "show", "save", "release")}


def play(game, name, folder):
    """Plays one round; returns the phase lengths in seconds."""
    stamps_file = os.path.join(folder, "stamps")
    env = dict(os.environ, ROUND_PHASES=stamps_file)
    start = time.monotonic()
    process = subprocess.Popen([game, name], cwd=folder, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process.stdin.write(b"1000\n")
    process.stdin.flush()
    line = process.stdout.readline()
    values = [int(v) for v in line.split(b"Numbers:", 1)[1].split()]
    repeated = next(v for v, count in Counter(values).items() if count == 2)
    process.stdin.write(b"%d\n" % repeated)
    process.stdin.close()
    rest = process.stdout.read()
    process.wait()
    end = time.monotonic()
    if b"korrekte Zahl" not in rest:
        raise SystemExit("the round was not won: %r" % rest[:200])
    at = {}
    with open(stamps_file) as stamps:
        for entry in stamps:
            key, seconds = entry.split()
            at[key] = float(seconds)
    missing = [key for key in STAMPS if key not in at]
    if missing:
        raise SystemExit("game_phases noted no %s: main.cpp no longer makes every call that "
                         "bench/round_phases.h times" % ", ".join(missing))
    return {
        "start-up": at["series"] - start,
        "series": at["printing"] - at["series"],
        "printing": at["answer"] - at["printing"],
        "highscore": at["exit"] - at["judging"],
        "exec": at["prompt"] - start,
        "prompt": at["series"] - at["prompt"],
        "add": at["load"] - at["judging"],
        "load": at["show"] - at["load"],
        "show": at["save"] - at["show"],
        "save": at["release"] - at["save"],
        "release": at["exit"] - at["release"],
        "exit": end - at["exit"],
        "answer": at["judging"] - at["answer"],
    }


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: bench/round.py path/to/game_phases")
    game = os.path.abspath(sys.argv[1])
    rounds = int(os.environ.get("ROUNDS", "30"))
    with tempfile.TemporaryDirectory(prefix="round-") as folder:
        results = [play(game, "player%d" % i, folder) for i in range(rounds)]
        kept = len(open(os.path.join(folder, "highscores.txt")).read().splitlines())
    print(f"{rounds} rounds of 1000 numbers ({kept} lines in the list at the end); "
          f"median (min-max) in ms:")
    for phase in PHASES:
        ms = [r[phase] * 1e3 for r in results]
        print(f"  {phase:<12} {statistics.median(ms):7.3f} ({min(ms):.3f}-{max(ms):.3f})")
        for part in PARTS.get(phase, ()):
            ms = [r[part] * 1e3 for r in results]
            print(f"    {part:<10} {statistics.median(ms):7.3f} ({min(ms):.3f}-{max(ms):.3f})")
    totals = [sum(r[p] for p in PHASES) * 1e3 for r in results]
    print(f"  {'total':<12} {statistics.median(totals):7.3f} ({min(totals):.3f}-{max(totals):.3f})"
          f"  (without the answer)")


if __name__ == "__main__":
    main()
