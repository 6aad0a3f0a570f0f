#!/usr/bin/env bash
# One start of the real Lagwarden program, driven through every section of its rail by the driver module
# (start_up_driver.cpp) and ended with SIGTERM. The release build runs it for each language at two window
# sizes (see CMakeLists.txt beside this file): memory errors inside Qt's own libraries, which the debug
# build's sanitizers cannot see, crash a release start or, under memcheck, are reported at once.
#
#   start_up_check.sh --program BIN --driver MODULE --locale CODE --size WxH --log FILE
#                     [--memcheck] [--screens DIR --measurement-server BIN]
#
# Each run has a fresh home and fresh XDG folders (so no liveness marker of an earlier run is found, and
# runs side by side never meet), the offscreen platform and no session bus, and no service is configured,
# so nothing leaves the machine. It fails on an exit other than 0, a driver that did not get through every
# section, a critical or fatal toolkit message, a toolkit warning about a misused class
# ("QWidget::...: ..."), a sanitizer or memcheck report, or an exception no task caught. The program's
# output is kept in the log file.
#
# With --screens, the screen check: the stand-in measurement server runs on 127.0.0.1 and the program
# is pointed at it; the driver runs two connection tests from Home before it opens the sections, and
# inspects the window on each (start_up_driver.cpp). Its pictures go to DIR; every fault it reports
# fails the check.
set -uo pipefail

arguments=("$@")
program='' driver='' locale='' size='' log='' memcheck=0 screens='' server=
while (($#)); do
    case "$1" in
    --memcheck) memcheck=1; shift; continue ;;
    --program) program=$2 ;;
    --driver) driver=$2 ;;
    --locale) locale=$2 ;;
    --size) size=$2 ;;
    --log) log=$2 ;;
    --screens) screens=$2 ;;
    --measurement-server) server=$2 ;;
    *) echo "start_up_check.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2 || { echo "start_up_check.sh: $1 needs a value" >&2; exit 2; }
done
for required in program driver locale size log; do
    [[ -n "${!required}" ]] || { echo "start_up_check.sh: --$required is missing" >&2; exit 2; }
done

[[ -z "$screens" || -n "$server" ]] || { echo "start_up_check.sh: --screens needs --measurement-server" >&2; exit 2; }

# The screen check runs the full check and the path trace, which reach for the resolvers, the gateway and
# the public targets: it runs in a network namespace of its own, where only the loopback is up, so nothing
# leaves the machine and every such probe fails as on a line that is down. As root, or in a user namespace
# where the system allows them.
if [[ -n "$screens" && -z "${LAGWARDEN_CHECK_NETWORK_NAMESPACE:-}" ]]; then
    inside='ip link set lo up && sysctl -qw net.ipv4.ping_group_range="0 2147483647" && exec "$@"'
    for isolate in "unshare --net" "unshare --map-root-user --net"; do
        if $isolate true 2>/dev/null; then
            exec $isolate env LAGWARDEN_CHECK_NETWORK_NAMESPACE=1 bash -c "$inside" bash "$0" "${arguments[@]}"
        fi
    done
    echo "start_up_check.sh: the screen check needs a network namespace of its own (root or user namespaces)" >&2
    exit 1
fi

program=$(realpath "$program") driver=$(realpath "$driver") || exit 2
root=$(mktemp -d "${TMPDIR:-/tmp}/lagwarden-start-up.XXXXXX") || exit 2
server_pid=''
trap '[[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/data/com.lagwarden.app" "$root/config" "$root/cache" "$root/state" "$(dirname "$log")"
mkdir -m 0700 "$root/run"
# The language the user picked, read by the program before its first frame.
printf '%s\n' "$locale" >"$root/data/com.lagwarden.app/language-preference.txt"
# How a running test looks is drawn at random on a first start: German runs show the speed dial, the other
# languages the phase list, so that both presentations are inspected every time.
arm=phase_list
[[ "$locale" != de ]] || arm=gauge
printf '{"assignment":"%s","chosen":null}' "$arm" >"$root/data/com.lagwarden.app/speed_test_hero_experiment.json"
# A screen that holds the largest window of the check.
cat >"$root/offscreen.json" <<'JSON'
{"screens": [{"name": "check", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96, "dpr": 1}]}
JSON

environment=(
    env -i
    PATH="$PATH"
    HOME="$root"
    XDG_DATA_HOME="$root/data"
    XDG_CONFIG_HOME="$root/config"
    XDG_CACHE_HOME="$root/cache"
    XDG_STATE_HOME="$root/state"
    XDG_RUNTIME_DIR="$root/run"
    TMPDIR="$root"
    LC_ALL=C.UTF-8
    QT_QPA_PLATFORM="offscreen:configfile=$root/offscreen.json"
    # Each message names its kind, so criticals and warnings can be told apart below.
    QT_MESSAGE_PATTERN='[%{type}] %{if-category}%{category}: %{endif}%{message}'
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
    LAGWARDEN_SERVICE_URL=
    LAGWARDEN_APP_KEY=
    LAGWARDEN_MEASUREMENT_SERVER_URL=
    LAGWARDEN_SUPPORT_INTAKE_URL=
    LAGWARDEN_INSTALLER_URL=
    LAGWARDEN_SITE_URL=
    LAGWARDEN_START_UP_CHECK_SIZE="$size"
    LAGWARDEN_START_UP_CHECK_LOCALE="$locale"
    # The live views ping the loopback, not the public resolvers.
    LAGWARDEN_LIVE_PING_ADDRESS=127.0.0.1
    LD_PRELOAD="$driver"
)
if [[ -n "$screens" ]]; then
    rm -rf "$screens" && mkdir -p "$screens" || exit 2
    # Each stream held to 15 MB/s: figures of three digits, as on a fast line, at little cost.
    coproc SERVER { exec "$server" --address 127.0.0.1 --rate-limit 15000000 2>"$root/server.log"; }
    server_pid=$SERVER_PID
    port=''
    read -r -t 60 port <&"${SERVER[0]}"
    [[ "$port" =~ ^[0-9]+$ ]] || { echo "the stand-in measurement server gave no port" >&2; cat "$root/server.log" >&2; exit 1; }
    environment+=(LAGWARDEN_MEASUREMENT_SERVER_URL="http://127.0.0.1:$port" LAGWARDEN_SCREEN_CHECK_OUTPUT="$screens")
fi
command=("$program")
if ((memcheck)); then
    # Leaks are not looked for: Qt keeps its caches to the end, and the debug build's leak checker covers
    # the program's own code. memcheck cannot follow the code PCRE2 compiles for Qt's regular
    # expressions, and reports it.
    environment+=(QT_ENABLE_REGEXP_JIT=0)
    # qt.supp beside this script names what memcheck misreads in Qt (the start of the system programs
    # the program runs, such as ps for game detection).
    command=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=no --errors-for-leak-kinds=none
        --error-limit=no --num-callers=40 --child-silent-after-fork=yes
        --suppressions="$(dirname "$(realpath "$0")")/qt.supp" "${command[@]}")
fi

echo "start-up check of $program in $locale at $size$( ((memcheck)) && echo " under memcheck")$([[ -z "$screens" ]] || echo ", inspecting the screens")"
(cd "$root" && "${environment[@]}" "${command[@]}") >"$log" 2>&1
code=$?
cat "$log"

failures=()
((code == 0)) || failures+=("the program ended with exit code $code$( ((code > 128)) && echo " (signal $((code - 128)))")")
# An orderly end removes the marker that tells the next start this one crashed.
[[ ! -e "$root/data/com.lagwarden.app/session-liveness.json" ]] ||
    failures+=("the program left its liveness marker behind, as after a crash")
grep -q '^start-up check: every section opened; ending with SIGTERM$' "$log" ||
    failures+=("the driver did not get through every section (its last line above says where it stopped)")

if [[ -n "$screens" ]]; then
    grep -q '^start-up check: the screen check found [0-9]* faults$' "$log" ||
        failures+=("the screen check did not get through every section")
    faults=$(grep '^start-up check: fault: ' "$log")
    [[ -z "$faults" ]] || failures+=("the screen check found faults (pictures in $screens):"$'\n'"$faults")
fi

# Messages that come from Qt itself on the offscreen platform and say nothing about the program.
known=(
    # The tray icon asks for the X11 tray window's signal, which only the xcb platform has.
    'QObject::connect: No such signal QPlatformNativeInterface::systemTrayWindowChanged(QScreen*)'
)
reports=$(grep -E \
    -e '^\[(critical|fatal)\] ' \
    -e '^\[warning\] (.*: )?Q[A-Z][A-Za-z0-9]*(::[~A-Za-z_][A-Za-z0-9_]*)?: ' \
    -e 'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error: ' \
    -e '^==[0-9]+== (Invalid |Conditional jump|Use of uninitialised|Syscall param|Mismatched|Source and destination|Argument .* of function|Process terminating)' \
    -e '^terminate called|^lagwarden: detached task .* failed' \
    "$log" | grep -v -F "${known[@]/#/-e}")
[[ -z "$reports" ]] || failures+=("the output has reports:"$'\n'"$reports")

if ((${#failures[@]})); then
    echo "start-up check FAILED ($locale at $size):" >&2
    printf -- '- %s\n' "${failures[@]}" >&2
    exit 1
fi
echo "start-up check passed ($locale at $size)"
