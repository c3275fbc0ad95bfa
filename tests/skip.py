"""How a test in Python that cannot run here ends: with one line that says
why, and the status CTest counts as skipped (as tests/skip.h for C++)."""

import os
import stat

SKIPPED = 77


def skip_test(line):
    """Prints line (the test's name, "skipped:" and the reason) and returns
    SKIPPED. CTest keeps a skipped test's output in its log alone, so when
    CTest (or cmake --workflow) started this test the line also goes to CTest's own standard
    output, beside the test's result, where that output is a terminal, a
    pipe or a file opened for appending; a file that CTest writes at an
    offset of its own would have the line overwritten, so there it stays in
    the log."""
    print(line, flush=True)
    parent = "/proc/%d" % os.getppid()
    try:
        with open(parent + "/comm") as comm:
            # cmake --workflow runs the tests itself.
            if comm.read().strip() not in ("ctest", "cmake"):
                return SKIPPED
        with open(parent + "/fdinfo/1") as info:
            fields = dict(part.split(":", 1) for part in info.read().split("\n") if ":" in part)
        appending = int(fields.get("flags", "0").strip(), 8) & os.O_APPEND
        fd = os.open(parent + "/fd/1", os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode) or appending:
                os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)
    except OSError:
        pass
    return SKIPPED
