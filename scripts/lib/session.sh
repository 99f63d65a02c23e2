# Sourced by scripts/test.sh.

# Runs a command with a private session bus and, where no display is set, a private X display:
# tests and benchmarks that need them get them here, and skip with a reason elsewhere.
run_with_session() {
  local cmd=("$@")
  if command -v dbus-run-session >/dev/null 2>&1; then cmd=(dbus-run-session -- "${cmd[@]}"); fi
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    cmd=(xvfb-run -a -s "-screen 0 1600x1000x24" "${cmd[@]}")
  fi
  "${cmd[@]}"
}
