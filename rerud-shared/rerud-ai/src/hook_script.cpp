#include <rerud/ai/hook_script.hpp>

namespace rerud::ai {

namespace {

// The script runs under any POSIX shell (dash, bash, busybox sh) with python3 for JSON.
constexpr std::string_view kScript = R"RUREHOOK(
#!/bin/sh
# rure-agent-hook.sh: records one hook event of an AI coding tool for Rure's time tracking.
#
#   rure-agent-hook.sh --tool <name> <start|activity|end>   (hook payload JSON on stdin)
#   rure-agent-hook.sh --selftest
#
# Appends one event line to <container>/ai-sessions/<tool>-<session>.jsonl; Rure reads these
# files to start and stop the session's time entry. Where the suite's runtime rerud-mcp is
# installed it reads the payload and writes the line, so the event starts no python3; otherwise
# one python3 run does the whole event. Without python3 or a session id the script does nothing
# and exits 0, so the tool always carries on. Rure writes this file on every install; edits are
# lost.
set -eu
umask 077

# Temporary folders of the self-test, removed on every exit. Status 2 would ask Claude Code's
# Stop hook (and Gemini) to block, so every failure ends with status 1.
st_events=''
st_project=''
# shellcheck disable=SC2317 # run by the EXIT trap
on_exit() {
    status=$?
    if [ -n "$st_events" ]; then rm -rf -- "$st_events"; fi
    if [ -n "$st_project" ]; then rm -rf -- "$st_project"; fi
    if [ "$status" -ne 0 ]; then exit 1; fi
}
trap on_exit EXIT

# ---- container folder --------------------------------------------------------------------
# The emitter is the runtime that takes the event over: always on macOS, where only the runtime
# writes into the container (not installed yet counts as done), elsewhere only when it is
# installed in the default container, and one the shell then cannot start leaves the line to Python.
emitter=''
emitter_only=''
if [ -n "${RERUD_CONTAINER_DIR:-}" ]; then
    container=$RERUD_CONTAINER_DIR
# macOS has no /proc, so a Linux host starts no uname(1) for every event.
elif [ ! -d /proc/self ] && [ "$(uname -s 2>/dev/null || true)" = Darwin ]; then
    container="${HOME:-}/Library/Group Containers/group.app.ziduve.rerud"
    emitter="$container/runtime/rerud-mcp"
    emitter_only=1
elif [ -n "${LOCALAPPDATA:-}" ]; then
    container="$LOCALAPPDATA/rerud"
else
    case ${XDG_DATA_HOME:-} in
        /*) container="$XDG_DATA_HOME/rerud" ;;
        *) if [ -n "${HOME:-}" ]; then container="$HOME/.local/share/rerud"; else container=''; fi ;;
    esac
    if [ -n "$container" ] && [ -x "$container/runtime/rerud-mcp" ]; then
        emitter="$container/runtime/rerud-mcp"
    fi
fi
has_cygpath=''
if command -v cygpath >/dev/null 2>&1; then
    has_cygpath=1
    if [ -n "$container" ]; then
        container=$(cygpath -m "$container" 2>/dev/null || printf '%s' "$container")
    fi
fi
event_dir=''
if [ -n "$container" ]; then event_dir="$container/ai-sessions"; fi

# ---- interpreter ---------------------------------------------------------------------------
# Hook values reach Python only as arguments or on standard input, never inside its code.
PY=python3
if [ -n "$has_cygpath" ] && ! python3 -c '' >/dev/null 2>&1; then
    if py -3 -c '' >/dev/null 2>&1; then
        PY=py
    elif python -c 'import sys; sys.exit(sys.version_info[0] < 3)' >/dev/null 2>&1; then
        PY=python
    elif [ "${1:-}" = --selftest ]; then
        echo 'selftest: python3 fehlt'
        exit 1
    else
        exit 0
    fi
fi

# -I: no user site or PYTHON* variables; -S: no site module, which also starts faster.
run_python() {
    case $PY in
        py) py -3 -I -S "$@" ;;
        python) python -I -S "$@" ;;
        *) python3 -I -S "$@" ;;
    esac
}

have_python() {
    [ "$PY" != python3 ] || command -v python3 >/dev/null 2>&1
}

# The hook's Python functions; each run below appends its own few lines. Values are bytes as
# the shell passes them; a byte that is not UTF-8 reaches the event line as U+FFFD, as in the
# line rerud-mcp writes.
HOOK_PY='
import errno, json, os, re, stat, sys, time

SESSION_KEYS = ("session_id", "thread-id", "conversation_id", "conversationId", "sessionId")
FOLDER_KEYS = ("cwd", "workingDirectory", "workspacePaths")
TRANSCRIPT_KEYS = ("transcript_path", "transcriptPath")

def read_payload(stream):
    try:
        data = json.loads(stream.read().decode("utf-8", "replace"))
    except Exception:
        data = {}
    return data if isinstance(data, dict) else {}

def payload_get(data, keys):
    for key in keys:
        value = data.get(key)
        if isinstance(value, list):
            value = value[0] if value else None
        if value:
            text = value if isinstance(value, str) else str(value)
            return text.encode("utf-8", "surrogatepass").replace(b"\0", b"").rstrip(b"\n")
    return b""

def as_text(raw):
    return re.sub("[\udc80-\udcff]", "\ufffd", raw.decode("utf-8", "surrogateescape"))

def safe(value):
    return re.sub(r"[^A-Za-z0-9._-]", "_", value)[:128]

def emit(folder, tool, kind, session, cwd, project, transcript):
    tool, kind, session, cwd, project, transcript = map(as_text, (tool, kind, session, cwd, project, transcript))
    event = {"tool": tool, "sessionId": session, "cwd": cwd}
    if project:
        event["project"] = project
    if transcript:
        event["transcriptPath"] = transcript
    event["kind"] = kind
    event["timestamp"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    line = (json.dumps(event) + "\n").encode("ascii")
    path = os.path.join(folder, (safe(tool) + "-" + safe(session) + ".jsonl").encode())
    try:
        os.makedirs(folder, exist_ok=True)
        # Without waiting: a FIFO nobody reads is refused at once, one that is read takes no line.
        flags = os.O_WRONLY | os.O_APPEND | os.O_CREAT | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0)
        fd = os.open(path, flags, 0o600)
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise OSError(errno.EINVAL, os.strerror(errno.EINVAL))
            # One write of the whole line; after a short one (a full disk) the rest follows, so
            # the failure comes with the system text of it.
            while line:
                written = os.write(fd, line)
                if written <= 0:
                    raise OSError(errno.EIO, os.strerror(errno.EIO))
                line = line[written:]
        finally:
            os.close(fd)
    except OSError as error:
        sys.stderr.write("rure-agent-hook.sh: %s\n" % (error.strerror or error))
        sys.exit(1)

def parent_folder(folder):
    folder = folder.rstrip(b"/")
    cut = folder.rfind(b"/")
    if not folder or cut == 0:
        return b"/"
    if cut < 0:
        return b"."
    return folder[:cut].rstrip(b"/") or b"/"

def rure_project(folder, convert):
    if convert:
        import subprocess
        done = subprocess.run(["cygpath", "-m", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if done.returncode == 0:
            folder = done.stdout.rstrip(b"\n")
    while folder and folder not in (b"/", b"."):
        marker = os.path.join(folder, b".rure")
        if os.path.isfile(marker) and not os.path.islink(marker):
            try:
                with open(marker, "rb") as f:
                    return f.readline().replace(b"\n", b"").replace(b"\0", b"")
            except OSError:
                return b""
        parent = parent_folder(folder)
        if parent == folder:
            return b""
        folder = parent
    return b""

def session_note(project):
    name = re.sub(r"[^\w .,&+()/#:-]", " ", project.decode("utf-8", "surrogateescape"))
    name = re.sub(r"\s+", " ", name).strip()[:80].strip()
    if name:
        note = "Rure is tracking this session on the project named \"%s\" (from the .rure file of this folder)." % name
    else:
        note = ("No .rure file names a Rure project for this folder; "
                "Rure may still track this session through its own folder mapping.")
    return json.dumps({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": note}})

def print_session_note(tool, kind, project):
    if tool == b"claude" and kind == b"start":
        try:
            sys.stdout.write(session_note(project))
            sys.stdout.flush()
        except Exception:
            pass

args = [os.fsencode(arg) for arg in sys.argv[1:]]
'

# One whole event: FOLDER TOOL KIND CALLERS_FOLDER CYGPATH, the payload on stdin. An empty
# FOLDER writes nothing (a hand-over to a runtime not installed yet).
EVENT_PY='
folder, tool, kind, callers_folder, cygpath = args
data = read_payload(sys.stdin.buffer)
session = payload_get(data, SESSION_KEYS)
if not session:
    sys.exit(0)
cwd = payload_get(data, FOLDER_KEYS) or callers_folder
project = rure_project(cwd, cygpath)
if folder:
    emit(folder, tool, kind, session, cwd, project, payload_get(data, TRANSCRIPT_KEYS))
print_session_note(tool, kind, project)
'

JSON_GET_PY='
sys.stdout.buffer.write(payload_get(read_payload(sys.stdin.buffer), [arg.decode() for arg in args]))
'

# The project comes on standard input: a marker line may be too long for one argument.
EMIT_PY='
folder, tool, kind, session, cwd, transcript = args
emit(folder, tool, kind, session, cwd, sys.stdin.buffer.read(), transcript)
'

NOTE_PY='
print_session_note(b"claude", b"start", sys.stdin.buffer.read())
'

CHECK_PY='
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    event = json.loads(f.readline())
for expect in sys.argv[2:]:
    if expect.startswith("!"):
        if expect[1:] in event:
            sys.exit(1)
    else:
        key, _, value = expect.partition("=")
        if event.get(key) != value:
            sys.exit(1)
'

# json_get KEY...: the first present, non-empty value of the payload under these keys (an
# array counts by its first element); nothing when there is none.
json_get() {
    printf '%s' "$payload" | run_python -c "$HOOK_PY$JSON_GET_PY" "$@" 2>/dev/null || true
}

# parent_folder FOLDER: sets rp_parent to what dirname(1) prints, without starting it.
parent_folder() {
    rp_parent=$1
    while [ "${rp_parent%/}" != "$rp_parent" ]; do rp_parent=${rp_parent%/}; done
    case $rp_parent in
        '') rp_parent=/ ;;
        */*)
            rp_parent=${rp_parent%/*}
            while [ "${rp_parent%/}" != "$rp_parent" ]; do rp_parent=${rp_parent%/}; done
            if [ -z "$rp_parent" ]; then rp_parent=/; fi
            ;;
        *) rp_parent=. ;;
    esac
}

# find_rure_project FOLDER: sets rure_project to the first line of the nearest .rure file in the
# folder or one of its ancestors ("/" itself excluded); empty when there is none. A marker that
# is a symbolic link is passed over: one in a cloned repository could lead to any file of the
# machine (/proc/self/environ, a credentials file), whose first line would reach the model.
find_rure_project() {
    rure_project=''
    rp_dir=$1
    if [ -n "$has_cygpath" ]; then
        rp_dir=$(cygpath -m "$rp_dir" 2>/dev/null || printf '%s' "$rp_dir")
    fi
    while [ -n "$rp_dir" ] && [ "$rp_dir" != / ] && [ "$rp_dir" != . ]; do
        if [ -f "$rp_dir/.rure" ] && [ ! -h "$rp_dir/.rure" ]; then
            IFS= read -r rure_project 2>/dev/null <"$rp_dir/.rure" || true
            return 0
        fi
        parent_folder "$rp_dir"
        if [ "$rp_parent" = "$rp_dir" ]; then return 0; fi
        rp_dir=$rp_parent
    done
    return 0
}

# resolve_rure_project FOLDER: prints what find_rure_project finds.
resolve_rure_project() {
    find_rure_project "$1"
    printf '%s' "$rure_project"
}

# emit TOOL KIND SESSION FOLDER PROJECT TRANSCRIPT: appends the event line, or hands the event
# to the runtime. Status 126 or 127 means the runtime never ran (gone, not executable, or its
# arguments too long to start it): on macOS that counts as done, elsewhere Python writes the line.
emit() {
    if [ -n "$emitter" ] && [ "$event_dir" = "$container/ai-sessions" ]; then
        set +e
        "$emitter" agent-hook-emit "$1" "$2" "$3" "$4" "$5" "$6" </dev/null
        emit_status=$?
        set -e
        case $emit_status in
            0) return 0 ;;
            126 | 127) if [ -n "$emitter_only" ]; then return 0; fi ;;
            *) return 1 ;;
        esac
    fi
    printf '%s' "$5" | run_python -c "$HOOK_PY$EMIT_PY" "$event_dir" "$1" "$2" "$3" "$4" "$6"
}

fail() {
    echo "$1"
    exit 1
}

selftest() {
    have_python || fail 'selftest: python3 fehlt'
    st_events=$(mktemp -d)
    event_dir=$st_events

    payload='{"session_id":"s1","cwd":"/tmp/p"}'
    s=$(json_get session_id thread-id conversation_id sessionId)
    c=$(json_get cwd)
    if [ "$s" != s1 ] || [ "$c" != /tmp/p ]; then fail 'selftest: claude extract failed'; fi
    emit claude start s1 /tmp/p '' '' || fail 'selftest: emit failed (no-project case)'
    run_python -c "$CHECK_PY" "$event_dir/claude-s1.jsonl" tool=claude kind=start sessionId=s1 cwd=/tmp/p \
        '!project' '!transcriptPath' || fail 'selftest: emit failed (no-project case)'

    payload='{"session_id":"cx9","cwd":"/tmp/q"}'
    s=$(json_get session_id thread-id conversation_id sessionId)
    if [ "$s" != cx9 ]; then fail 'selftest: codex extract failed'; fi

    payload='{"conversationId":"ag1","workspacePaths":["/tmp/proj"]}'
    s=$(json_get session_id thread-id conversation_id conversationId sessionId)
    c=$(json_get cwd workingDirectory workspacePaths)
    if [ "$s" != ag1 ] || [ "$c" != /tmp/proj ]; then
        fail "selftest: antigravity extract failed (s=$s c=$c)"
    fi

    st_project=$(mktemp -d)
    printf 'MyProj' >"$st_project/.rure"
    mkdir -p -- "$st_project/sub/dir"
    got=$(resolve_rure_project "$st_project")
    if [ "$got" != MyProj ]; then fail "selftest: resolve_rure_project direct failed (got: $got)"; fi
    got2=$(resolve_rure_project "$st_project/sub/dir")
    if [ "$got2" != MyProj ]; then fail "selftest: resolve_rure_project walk-up failed (got: $got2)"; fi

    emit claude start s2 "$st_project/sub/dir" MyProj '' || fail 'selftest: emit failed (project case)'
    run_python -c "$CHECK_PY" "$event_dir/claude-s2.jsonl" project=MyProj '!transcriptPath' ||
        fail 'selftest: emit failed (project case)'

    emit claude activity s3 /tmp/r '' /tmp/r/transcript.jsonl || fail 'selftest: emit failed (transcript case)'
    run_python -c "$CHECK_PY" "$event_dir/claude-s3.jsonl" transcriptPath=/tmp/r/transcript.jsonl '!project' ||
        fail 'selftest: emit failed (transcript case)'

    rm -rf -- "$st_events" "$st_project"
    st_events=''
    st_project=''
    echo 'selftest ok'
    exit 0
}

if [ "${1:-}" = --selftest ]; then selftest; fi

# ---- arguments -----------------------------------------------------------------------------
tool=''
action=''
while [ $# -gt 0 ]; do
    case $1 in
        --tool)
            if [ $# -ge 2 ]; then
                tool=$2
                shift 2
            else
                tool=''
                shift
            fi
            ;;
        start | activity | end)
            action=$1
            shift
            ;;
        *)
            echo 'usage: rure-agent-hook.sh --tool <name> <start|activity|end>' >&2
            exit 1
            ;;
    esac
done
if [ -z "$tool" ] || [ -z "$action" ]; then
    echo 'usage: --tool <name> <start|activity|end>' >&2
    exit 1
fi

# ---- one event -----------------------------------------------------------------------------
have_python || exit 0
if [ -z "$event_dir" ]; then exit 0; fi
callers_folder=${PWD:-$(pwd)}

# An installed runtime reads the payload on the script's own standard input; one it leaves to
# Python (or cannot read) it hands back, and it goes the Python way, which writes the same line
# itself. A runtime that does not know --hand-back refuses it before it reads anything, so Python
# then reads the payload where it is.
if [ -n "$emitter" ] && [ -x "$emitter" ]; then
    fields_status=0
    fields=$("$emitter" agent-hook-payload --hand-back 2>/dev/null) || fields_status=$?
    case $fields_status:$fields in
        "0:session='"*)
            session=''
            cwd=''
            transcript=''
            eval "$fields"
            if [ -z "$session" ]; then exit 0; fi
            if [ -z "$cwd" ]; then cwd=$callers_folder; fi
            find_rure_project "$cwd"
            emit "$tool" "$action" "$session" "$cwd" "$rure_project" "$transcript"
            if [ "$tool" = claude ] && [ "$action" = start ]; then
                printf '%s' "$rure_project" | run_python -c "$HOOK_PY$NOTE_PY" 2>/dev/null || true
            fi
            exit 0
            ;;
        "3:payload='"*)
            payload=''
            eval "$fields"
            printf '%s' "$payload" | run_python -c "$HOOK_PY$EVENT_PY" "$event_dir" "$tool" "$action" "$callers_folder" "$has_cygpath"
            exit 0
            ;;
    esac
    run_python -c "$HOOK_PY$EVENT_PY" "$event_dir" "$tool" "$action" "$callers_folder" "$has_cygpath"
    exit 0
fi

# On macOS before the runtime is installed the event is dropped (the note is still printed).
if [ -n "$emitter_only" ]; then event_dir=''; fi
run_python -c "$HOOK_PY$EVENT_PY" "$event_dir" "$tool" "$action" "$callers_folder" "$has_cygpath"
exit 0
)RUREHOOK";

}  // namespace

std::string_view hook_script_text() noexcept {
    // The raw literal starts after the line break that follows its opening delimiter.
    return kScript.substr(1);
}

}  // namespace rerud::ai
