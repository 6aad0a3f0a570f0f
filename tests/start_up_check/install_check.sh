#!/usr/bin/env bash
# The install check of the release build: `cmake --install` into a temporary prefix (with a space in its
# path), the installed tree checked, and the installed program started as the desktop starts it, from its
# desktop entry, through the start-up check (start_up_check.sh beside this file).
#
#   install_check.sh --build DIR --check START_UP_CHECK --driver MODULE --log FILE
#
# It fails when the install fails or leaves out the program, its libraries, the stand-in of the measurement
# server, the desktop entry or the icon at a freedesktop size; when the desktop entry does not validate or
# does not name the installed program; when a run path of what was installed names the build folder or a
# library of the program resolves to anything outside the prefix; when the installed stand-in does not
# start; and when the start-up check of the installed program fails.
set -uo pipefail

build='' check='' driver='' log=''
while (($#)); do
    case "$1" in
    --build) build=$2 ;;
    --check) check=$2 ;;
    --driver) driver=$2 ;;
    --log) log=$2 ;;
    *) echo "install_check.sh: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2 || { echo "install_check.sh: $1 needs a value" >&2; exit 2; }
done
for required in build check driver log; do
    [[ -n "${!required}" ]] || { echo "install_check.sh: --$required is missing" >&2; exit 2; }
done
build=$(realpath "$build") || exit 2

root=$(mktemp -d "${TMPDIR:-/tmp}/lagwarden-install.XXXXXX") || exit 2
server_pid=''
trap '[[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null; rm -rf "$root"' EXIT
prefix="$root/install prefix"
failures=()

echo "install check: cmake --install $build --prefix '$prefix'"
if ! cmake --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1; then
    cat "$root/install.log"
    echo "install check FAILED: cmake --install failed" >&2
    exit 1
fi
cat "$root/install.log"

program="$prefix/bin/Lagwarden"
[[ -x "$program" ]] || failures+=("no program at bin/Lagwarden")
mapfile -t libraries < <(find "$prefix" -name 'liblagwarden_*.so' -type f | sort)
for name in core app channels; do
    found=0
    for library in "${libraries[@]}"; do [[ "$(basename "$library")" == "liblagwarden_$name.so" ]] && found=1; done
    ((found)) || failures+=("the library liblagwarden_$name.so was not installed")
done
server="$prefix/libexec/lagwarden/measurement-server"
[[ -x "$server" ]] || failures+=("no stand-in of the measurement server at libexec/lagwarden/measurement-server")

# The run paths: relative to what was installed ($ORIGIN), never the build folder; and each library of the
# program found inside the prefix.
for binary in "$program" "$server" "${libraries[@]}"; do
    [[ -e "$binary" ]] || continue
    paths=$(readelf -d "$binary" | grep -E '\((RUNPATH|RPATH)\)' || true)
    [[ "$paths" != *"$build"* ]] || failures+=("$(basename "$binary") keeps a run path into the build folder: $paths")
done
if [[ -x "$program" ]]; then
    resolved=$(ldd "$program" 2>&1)
    missing=$(grep 'not found' <<<"$resolved" || true)
    [[ -z "$missing" ]] || failures+=("libraries of the installed program are not found:"$'\n'"$missing")
    while read -r line; do
        [[ "$line" == *"=> $prefix/"* ]] || failures+=("the installed program loads a library from outside the prefix: $line")
    done < <(grep 'liblagwarden_' <<<"$resolved")
    [[ "$resolved" == *liblagwarden_app.so* ]] || failures+=("ldd lists no liblagwarden_app.so for the program")
fi

# The stand-in starts from where it was installed and prints the port it listens on.
if [[ -x "$server" ]]; then
    coproc SERVER { exec "$server" --address 127.0.0.1 2>"$root/server.log"; }
    server_pid=$SERVER_PID
    port=''
    read -r -t 30 port <&"${SERVER[0]}"
    [[ "$port" =~ ^[0-9]+$ ]] || failures+=("the installed stand-in gave no port: $(cat "$root/server.log")")
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=''
fi

# The icon at every size of the hicolor theme, each PNG as large as its folder says, and the SVG.
icons="$prefix/share/icons/hicolor"
for size in 16 22 24 32 48 64 128 256 512; do
    png="$icons/${size}x${size}/apps/com.lagwarden.app.png"
    if [[ ! -f "$png" ]]; then
        failures+=("no icon at ${size}x${size}")
        continue
    fi
    # The PNG header: the signature, then IHDR's width and height as big-endian 32-bit numbers.
    read -r -a bytes < <(od -An -tu1 -N24 "$png" | tr -s ' \n' ' ')
    width=$(( (bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19] ))
    height=$(( (bytes[20] << 24) | (bytes[21] << 16) | (bytes[22] << 8) | bytes[23] ))
    [[ "${bytes[1]}${bytes[2]}${bytes[3]}" == 807871 && $width == "$size" && $height == "$size" ]] ||
        failures+=("the icon of ${size}x${size} is no PNG of that size (${width}x${height})")
done
[[ -f "$icons/scalable/apps/com.lagwarden.app.svg" ]] || failures+=("no scalable icon")

# The desktop entry: valid, with the icon's name, and an Exec line that starts the installed program.
entry="$prefix/share/applications/com.lagwarden.app.desktop"
exec_program=''
if [[ ! -f "$entry" ]]; then
    failures+=("no desktop entry at share/applications/com.lagwarden.app.desktop")
else
    cat "$entry"
    if ! command -v desktop-file-validate >/dev/null; then
        failures+=("desktop-file-validate is not installed: run scripts/setup")
    elif ! report=$(desktop-file-validate "$entry" 2>&1) || [[ -n "$report" ]]; then
        failures+=("the desktop entry does not validate:"$'\n'"$report")
    fi
    grep -qx 'Icon=com.lagwarden.app' "$entry" || failures+=("the desktop entry does not name the icon com.lagwarden.app")
    # The Exec line read as a desktop reads it: the escapes of a string value first, then the quoting of
    # its arguments.
    exec_program=$(python3 - "$entry" <<'PY'
import sys
value = next(l[len('Exec='):].rstrip('\n') for l in open(sys.argv[1], encoding='utf-8') if l.startswith('Exec='))
unescaped, i = '', 0
while i < len(value):
    if value[i] == '\\' and i + 1 < len(value):
        unescaped += {'s': ' ', 'n': '\n', 't': '\t', 'r': '\r', '\\': '\\'}.get(value[i + 1], '\\' + value[i + 1])
        i += 2
    else:
        unescaped += value[i]
        i += 1
args, current, i, quoted = [], '', 0, False
while i < len(unescaped):
    c = unescaped[i]
    if quoted and c == '\\' and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
        current += unescaped[i + 1]
        i += 2
        continue
    if c == '"':
        quoted = not quoted
    elif c == ' ' and not quoted:
        if current:
            args.append(current)
        current = ''
    else:
        current += c
    i += 1
if current:
    args.append(current)
print(args[0].replace('%%', '%') if args else '')
PY
    )
    [[ "$exec_program" == "$program" ]] || failures+=("the desktop entry starts '$exec_program', not the installed program '$program'")
fi

if ((${#failures[@]})); then
    echo "install check FAILED:" >&2
    printf -- '- %s\n' "${failures[@]}" >&2
    exit 1
fi

# The installed program, started as its desktop entry starts it, through every section.
"$check" --program "$exec_program" --driver "$driver" --locale en --size 760x640 --log "$log" ||
    { echo "install check FAILED: the start-up check of the installed program failed" >&2; exit 1; }
echo "install check passed"
