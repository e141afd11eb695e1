# Sourced by bench scripts: private_xvfb NAME WORK starts an Xvfb of its own (1280x720x24, no
# TCP), sets $display to its number and, on exit, stops it and removes the folder WORK.
private_xvfb() {
  local name=$1
  bench_work=$2
  exec 3<> "$bench_work/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  bench_xvfb=$!
  trap 'kill "$bench_xvfb" 2>/dev/null || true; wait "$bench_xvfb" 2>/dev/null || true; rm -rf "$bench_work"' EXIT
  display=""
  for _ in $(seq 100); do
    display=$(head -n1 "$bench_work/displayfd" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { echo "$name: Xvfb did not start" >&2; exit 1; }
}
# private_xvfb_beside (after private_xvfb): one more Xvfb of its own beside the first, where a
# smoke run plays its references side by side with the box: sets $display_beside; each goes on
# exit with the first.
bench_xvfb_more=()
private_xvfb_beside() {
  local fd_file="$bench_work/displayfd_beside${#bench_xvfb_more[@]}"
  exec 4<> "$fd_file"
  Xvfb -displayfd 4 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  bench_xvfb_more+=($!)
  trap 'kill "$bench_xvfb" "${bench_xvfb_more[@]}" 2>/dev/null || true; wait "$bench_xvfb" "${bench_xvfb_more[@]}" 2>/dev/null || true; rm -rf "$bench_work"' EXIT
  display_beside=""
  for _ in $(seq 100); do
    display_beside=$(head -n1 "$fd_file" 2>/dev/null || true)
    [ -n "$display_beside" ] && break
    sleep 0.1
  done
  exec 4>&-
  [ -n "$display_beside" ] || { echo "Xvfb beside did not start" >&2; exit 1; }
}
