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
# files to start and stop the session's time entry. Without python3 or a session id the script
# does nothing and exits 0, so the tool always carries on. Rure writes this file on every
# install; edits are lost.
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
emitter=''
if [ -n "${RERUD_CONTAINER_DIR:-}" ]; then
    container=$RERUD_CONTAINER_DIR
elif [ "$(uname -s 2>/dev/null || true)" = Darwin ]; then
    container="${HOME:-}/Library/Group Containers/group.app.ziduve.rerud"
    emitter="$container/runtime/rerud-mcp"
elif [ -n "${LOCALAPPDATA:-}" ]; then
    container="$LOCALAPPDATA/rerud"
else
    case ${XDG_DATA_HOME:-} in
        /*) container="$XDG_DATA_HOME/rerud" ;;
        *) if [ -n "${HOME:-}" ]; then container="$HOME/.local/share/rerud"; else container=''; fi ;;
    esac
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

JSON_GET_PY='
import json, sys
try:
    data = json.loads(sys.stdin.buffer.read().decode("utf-8", "replace"))
except Exception:
    data = {}
if not isinstance(data, dict):
    data = {}
for key in sys.argv[1:]:
    value = data.get(key)
    if isinstance(value, list):
        value = value[0] if value else None
    if value:
        text = value if isinstance(value, str) else str(value)
        sys.stdout.buffer.write(text.encode("utf-8", "surrogatepass"))
        break
'

EMIT_PY='
import json, os, re, sys, time
folder, tool, kind, session, cwd, project, transcript = sys.argv[1:8]

def safe(value):
    return re.sub(r"[^A-Za-z0-9._-]", "_", value)[:128]

event = {"tool": tool, "sessionId": session, "cwd": cwd}
if project:
    event["project"] = project
if transcript:
    event["transcriptPath"] = transcript
event["kind"] = kind
event["timestamp"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
line = (json.dumps(event) + "\n").encode("ascii")
path = os.path.join(folder, safe(tool) + "-" + safe(session) + ".jsonl")
fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o600)
try:
    if os.write(fd, line) != len(line):
        sys.exit(1)
finally:
    os.close(fd)
'

NOTE_PY='
import json, re, sys
name = re.sub(r"[^\w .,&+()/#:-]", " ", sys.argv[1])
name = re.sub(r"\s+", " ", name).strip()[:80].strip()
if name:
    note = "Rure is tracking this session on the project named \"%s\" (from the .rure file of this folder)." % name
else:
    note = ("No .rure file names a Rure project for this folder; "
            "Rure may still track this session through its own folder mapping.")
sys.stdout.write(json.dumps({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": note}}))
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
    printf '%s' "$payload" | run_python -c "$JSON_GET_PY" "$@" 2>/dev/null || true
}

# resolve_rure_project FOLDER: the first line of the nearest .rure file in the folder or one of
# its ancestors ("/" itself excluded); nothing when there is none.
resolve_rure_project() {
    rp_dir=$1
    if [ -n "$has_cygpath" ]; then
        rp_dir=$(cygpath -m "$rp_dir" 2>/dev/null || printf '%s' "$rp_dir")
    fi
    while [ -n "$rp_dir" ] && [ "$rp_dir" != / ] && [ "$rp_dir" != . ]; do
        if [ -f "$rp_dir/.rure" ]; then
            head -n 1 -- "$rp_dir/.rure" 2>/dev/null | tr -d '\n' || true
            return 0
        fi
        rp_parent=$(dirname -- "$rp_dir")
        if [ "$rp_parent" = "$rp_dir" ]; then return 0; fi
        rp_dir=$rp_parent
    done
    return 0
}

# emit TOOL KIND SESSION FOLDER PROJECT TRANSCRIPT: appends the event line, or on macOS hands
# the event to the installed rerud-mcp (not installed yet counts as done).
emit() {
    if [ -n "$emitter" ] && [ "$event_dir" = "$container/ai-sessions" ]; then
        set +e
        "$emitter" agent-hook-emit "$1" "$2" "$3" "$4" "$5" "$6" </dev/null
        emit_status=$?
        set -e
        case $emit_status in
            0 | 126 | 127) return 0 ;;
            *) return 1 ;;
        esac
    fi
    mkdir -p -- "$event_dir"
    run_python -c "$EMIT_PY" "$event_dir" "$1" "$2" "$3" "$4" "$5" "$6"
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
payload=$(cat)
session=$(json_get session_id thread-id conversation_id conversationId sessionId)
if [ -z "$session" ]; then exit 0; fi
cwd=$(json_get cwd workingDirectory workspacePaths)
if [ -z "$cwd" ]; then cwd=${PWD:-$(pwd)}; fi
project=$(resolve_rure_project "$cwd")
transcript=$(json_get transcript_path transcriptPath)
if [ -z "$event_dir" ]; then exit 0; fi
emit "$tool" "$action" "$session" "$cwd" "$project" "$transcript"
if [ "$tool" = claude ] && [ "$action" = start ]; then
    run_python -c "$NOTE_PY" "$project" 2>/dev/null || true
fi
exit 0
)RUREHOOK";

}  // namespace

std::string_view hook_script_text() noexcept {
    // The raw literal starts after the line break that follows its opening delimiter.
    return kScript.substr(1);
}

}  // namespace rerud::ai
