#!/usr/bin/env bash
# Races the Highscore component against the floor of its lock (bench/crowd
# --pairs) on every kind of folder the list is tested on, and prints one
# table: per place and crowd size, component/floor as the median of the
# paired rounds' ratios, with the interquartile range and the range, the
# median times, and the crowds that lost one of the best entries or said
# anything (component, floor).
#
#   bench/crowds.sh                      local folder, one bindfs view, GlusterFS (as root)
#   bench/crowds.sh local view           only those places (local, view, gluster)
#   PAIRS=21 bench/crowds.sh             that many rounds per size (default 11)
#   LOCAL_SIZES='64 200' bench/crowds.sh the crowd sizes of a place (also VIEW_SIZES,
#                                        GLUSTER_SIZES)
#   CROWD=path/crowd bench/crowds.sh     an existing build, not rebuilt
#
# The places:
# - local: a folder under the system's temporary folder;
# - view: bindfs --enable-lock-forwarding --multithreaded of such a folder,
#   where every try for the lock is a request to the FUSE daemon;
# - gluster: a GlusterFS volume of one brick mounted twice through its FUSE
#   client, as two machines would, set up (and removed again, on every path)
#   by tests/highscore/gluster_test.py in a network namespace of its own;
#   the games alternate between the two mounts, and the entries are counted
#   in the list on the brick, which holds what the server stored.
#
# Each crowd is as many processes as games, all released at once; nothing
# else runs beside them. Exits with 1 when a crowd lost an entry or a game
# said anything, with 2 when a place cannot be set up.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

pairs=${PAIRS:-11}
local_sizes=${LOCAL_SIZES:-64 200 1000}
view_sizes=${VIEW_SIZES:-64 200}
gluster_sizes=${GLUSTER_SIZES:-64 200 400}
places=("$@")
[ ${#places[@]} -eq 0 ] && places=(local view gluster)

crowd=${CROWD:-build-release/bench/crowd}
if [ -z "${CROWD:-}" ]; then
    { cmake --preset release && cmake --build --preset release --target crowd; } >/dev/null ||
        exit 2
fi
crowd=$(realpath "$crowd")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/crowds.XXXXXX")
view=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    [ -f "$scratch/racing" ] && kill "$(cat "$scratch/racing")" 2>/dev/null
    if [ -n "$view" ] && mountpoint -q "$view"; then
        umount "$view" 2>/dev/null || fusermount -u "$view" 2>/dev/null || umount -l "$view"
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs crowd --pairs (the command of the arguments) and keeps its lines,
# each behind the name of the place, in $scratch/lines; its exit status.
# It runs in the background so that a signal to this script is handled at
# once, ending it (and with it the crowd's set-up) too.
race() {
    local place=$1 line
    shift
    echo "== $place: load average $(cut -d' ' -f1-3 /proc/loadavg)"
    {
        echo "$BASHPID" >"$scratch/racing"
        exec "$@"
    } 2>&1 | while IFS= read -r line; do
        echo "$line"
        echo "$place|$line" >>"$scratch/lines"
    done &
    wait "$!"
    local done=$?
    rm -f "$scratch/racing"
    return "$done"
}

status=0
started=$SECONDS
echo "crowd --pairs $pairs, $(git describe --always --dirty 2>/dev/null), $(date -u '+%F %H:%M UTC')"
echo "$(nproc) processors: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "$(uname -sr), $(findmnt -no FSTYPE -T "$scratch") under ${TMPDIR:-/tmp}"
for place in "${places[@]}"; do
    case $place in
    local)
        mkdir "$scratch/local"
        # shellcheck disable=SC2086 # the sizes are words
        race "local folder" "$crowd" --dir "$scratch/local" --pairs "$pairs" $local_sizes ||
            status=1
        ;;
    view)
        mkdir "$scratch/real" "$scratch/view"
        if ! bindfs --enable-lock-forwarding --multithreaded "$scratch/real" "$scratch/view"; then
            echo "cannot mount a bindfs view (is bindfs installed?)" >&2
            exit 2
        fi
        view=$scratch/view
        echo "bindfs $(bindfs --version 2>&1 | head -1 | grep -o '[0-9.]*$')"
        # shellcheck disable=SC2086
        race "one bindfs view" "$crowd" --dir "$view" --pairs "$pairs" $view_sizes || status=1
        ;;
    gluster)
        # gluster_test.py mounts the volume "single" at SCRATCH/single-a and
        # SCRATCH/single-b and keeps its brick at SCRATCH/single-brick0.
        # shellcheck disable=SC2016,SC2086 # expanded by the inner shell; the sizes are words
        race "GlusterFS, two mounts" tests/highscore/gluster_test.py --volume single bash -c '
            brick=$(dirname "$1")/single-brick0
            [ -d "$brick" ] || { echo "no brick at $brick" >&2; exit 2; }
            glusterfs --version | head -1
            a=$1 b=$2 crowd=$3
            shift 3
            exec "$crowd" --dir "$a" --dir "$b" --stored "$brick" "$@"' \
            - '{a}' '{b}' "$crowd" --pairs "$pairs" $gluster_sizes
        case $? in
        0) ;;
        1) status=1 ;;
        *) exit 2 ;;
        esac
        ;;
    *)
        echo "usage: $0 [local|view|gluster]..." >&2
        exit 2
        ;;
    esac
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $((SECONDS - started)) s"

# The table, from the lines "PLACE|  SIZE games: component/floor ..." and
# "PLACE|  SIZE games: crowds that lost ...: component C, floor F, of N each".
echo
echo "| games at once | component/floor, median (IQR, range) | median s, component / floor | crowds that went wrong, component / floor |"
echo "|---|---|---|---|"
awk -F'|' '
    $2 ~ /component\/floor/ {
        split($2, w, " ")
        size = w[1]
        match($2, /floor [0-9.]+ \(IQR [0-9.]+-[0-9.]+, range [0-9.]+-[0-9.]+, [0-9]+ pairs\)/)
        s = substr($2, RSTART + 6, RLENGTH - 6)
        gsub(/IQR /, "", s); gsub(/range /, "", s); sub(/-/, "–", s); sub(/-/, "–", s)
        match($2, /median [0-9.]+ s against [0-9.]+ s/)
        t = substr($2, RSTART + 7, RLENGTH - 7); sub(/ s against /, " / ", t)
        key = $1 SUBSEP size
        order[++n] = key; place[key] = $1; sizes[key] = size; ratio[key] = s; times[key] = t
        wrong[key] = "0 / 0"
    }
    $2 ~ /crowds that lost/ {
        split($2, w, " ")
        match($2, /component [0-9]+, floor [0-9]+/)
        c = substr($2, RSTART, RLENGTH)
        gsub(/[a-z,]/, "", c); split(c, cf, " ")
        wrong[$1 SUBSEP w[1]] = cf[1] " / " cf[2]
    }
    END {
        for (i = 1; i <= n; ++i) {
            k = order[i]
            printf "| %s, %s | %s | %s | %s |\n", sizes[k], place[k], ratio[k], times[k], wrong[k]
        }
    }' "$scratch/lines"
exit "$status"
