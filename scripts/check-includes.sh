#!/usr/bin/env bash
# Fails when a file includes from a layer above its own: shell <- core <- gui <- app. Includes
# name their file from the top of the source tree ("core/sync/Survey.h"); the layers below gui
# include no Qt header either. What the layers above the platform's implementations see (shell's
# public headers, core, gui, app) includes no system header of descriptors, errno, folder listings
# or Win32, so either platform can take the other's place. (That nothing above includes the
# implementations' own headers, the build checks: shell/posix/Private.h, shell/win32/Private.h.)
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
    case "$1" in
        shell) echo 0 ;;
        core) echo 1 ;;
        gui) echo 2 ;;
        app) echo 3 ;;
        *) echo -1 ;;
    esac
}

# Descriptors, errno, stat, folder listings and iconv: the POSIX layer's own vocabulary.
systemHeaders='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|dirent\.h|iconv\.h|sys/[^>]*|cerrno|errno\.h)>'

# Win32 and NT: the Windows layer's own vocabulary.
windowsHeaders='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(windows\.h|winternl\.h|winioctl\.h|bcrypt\.h|shlobj\.h|shellapi\.h|shobjidl\.h|ntstatus\.h)>'

# Streams on files and the system's limits: the layers above reach files and names through shell/.
fileHeaders='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(fstream|climits|limits\.h)>'

status=0
while IFS= read -r file; do
    layer=${file%%/*}
    own=$(rank "$layer")
    while IFS=: read -r line text; do
        target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
        if [[ $target != */* ]]; then
            # A file beside it: only the layer's own folder is reachable that way.
            continue
        fi
        used=$(rank "${target%%/*}")
        if ((used > own)); then
            echo "$file:$line: $layer includes from the layer above it: $target" >&2
            status=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    hits=$(grep -nE "$systemHeaders" "$file" || true)
    # The wording's table of the POSIX domain names errno values: <cerrno> there, nothing else.
    if [[ $file == core/CodeText.cpp ]]; then hits=$(grep -v '<cerrno>' <<<"$hits" || true); fi
    if [[ $file != shell/posix/* && -n $hits ]]; then
        echo "$hits" >&2
        echo "$file: a system header of the platform's implementation outside shell/posix" >&2
        status=1
    fi
    if [[ $file != shell/win32/* ]] && grep -nE "$windowsHeaders" "$file" >&2; then
        echo "$file: a Win32 header outside shell/win32" >&2
        status=1
    fi
    if [[ $file != shell/* ]] && grep -nE "$fileHeaders" "$file" >&2; then
        echo "$file: file access or system limits outside the platform layer" >&2
        status=1
    fi
    if ((own < 2)) && grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" >&2; then
        echo "$file: $layer includes Qt" >&2
        status=1
    fi
    if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' "$file" >&2; then
        echo "$file: includes by a relative path out of its folder" >&2
        status=1
    fi
done < <(git ls-files 'shell/*.h' 'shell/*.cpp' 'core/*.h' 'core/*.cpp' 'gui/*.h' 'gui/*.cpp' 'app/*.h' 'app/*.cpp')

if ((status == 0)); then echo "includes run downward only"; fi
exit $status
