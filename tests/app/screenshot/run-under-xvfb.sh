#!/bin/bash
# run-under-xvfb.sh <screenshot program> <png path>: runs the program on a private Xvfb
# display (its screen XVFB_SCREEN, else 1024x768x24); exit code 77 (skipped) when Xvfb is not
# installed.
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed: screenshot skipped"
  exit 77
fi
mkdir -p "$(dirname "$2")"
# Under the sanitizers the X11 session's system libraries keep a few blocks to the end.
LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
# Xvfb picks a free display itself and writes its number to the pipe once it listens, so
# several of these (and other tests' X servers) can start at the same moment.
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp 2>/dev/null; }
read -r -t 30 display <&"${XVFB[0]}"
if [ -z "$display" ]; then
  echo "Xvfb did not start"
  kill "$XVFB_PID" 2>/dev/null
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$1" "$2"
status=$?
kill "$XVFB_PID" 2>/dev/null
wait "$XVFB_PID" 2>/dev/null
exit $status
