#!/usr/bin/env bash
# other_user_test.sh ON_DESKTOP: while `on-desktop openbox glwindow PICTURE`
# runs, its X server refuses xdpyinfo run as another local user (nobody)
# without its cookie, and answers xdpyinfo given the cookie. on-desktop is
# held stopped (SIGSTOP, it alone: its Xvfb runs on) while both ask, so that
# the desktop cannot end meanwhile. All of it happens in a private folder of
# its own, removed at the end.
set -euo pipefail
on_desktop=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/other-user.XXXXXX")
pid=
finish() {
  if [[ -n $pid ]]; then
    kill -CONT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf -- "$scratch"
}
trap finish EXIT
unset DISPLAY XAUTHORITY
deadline=$((SECONDS + 60))

"$on_desktop" openbox glwindow "$scratch/glwindow.png" 2>"$scratch/on-desktop.log" &
pid=$!
# Its Xvfb, once it answers the holder of the cookie that its -auth names.
display= authority=
until [[ -n $authority ]] && XAUTHORITY=$authority DISPLAY=$display xdpyinfo >/dev/null 2>&1; do
  if ((SECONDS > deadline)) || ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: on-desktop's Xvfb never answered (display '$display', authority '$authority'):"
    cat -- "$scratch/on-desktop.log"
    exit 1
  fi
  xvfb=
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    [[ $(cat "/proc/$child/comm" 2>/dev/null) == Xvfb ]] && xvfb=$child
  done
  if [[ -n $xvfb ]]; then
    mapfile -d '' args <"/proc/$xvfb/cmdline"
    display=${args[1]}
    for ((i = 1; i < ${#args[@]} - 1; i++)); do
      [[ ${args[i]} == -auth ]] && authority=${args[i + 1]}
    done
  fi
  sleep 0.05
done
kill -STOP "$pid"
echo "==> on-desktop's Xvfb is $display, its cookie in $authority"

status=0
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i DISPLAY="$display" xdpyinfo \
  >/dev/null 2>"$scratch/nobody.err" || status=$?
echo "==> xdpyinfo as nobody: status $status: $(cat -- "$scratch/nobody.err")"
failures=0
if ((status == 0)); then
  echo "FAIL: nobody connected to $display"
  failures=1
elif ! grep -qE 'Authorization required|No protocol specified' "$scratch/nobody.err"; then
  echo "FAIL: the refusal is not the server's"
  failures=1
fi
kill -CONT "$pid"
if ! wait "$pid"; then
  echo "FAIL: on-desktop failed:"
  cat -- "$scratch/on-desktop.log"
  failures=1
fi
pid=
((failures == 0)) && echo "passed"
exit "$failures"
