#!/bin/sh
# run-under-xvfb.sh <screenshot program> <png path>: runs the program on a private Xvfb
# display; exit code 77 (skipped) when xvfb-run is not installed.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed: screenshot skipped"
  exit 77
fi
mkdir -p "$(dirname "$2")"
# Under the sanitizers the X11 session's system libraries keep a few blocks to the end.
LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1024x768x24" "$1" "$2"
