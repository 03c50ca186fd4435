#!/usr/bin/env bash
# Runs a window test binary under its own X server and session bus. Listing the tests needs
# neither. Without xvfb-run the binary runs as it is, without a display, and its tests skip.
for a in "$@"; do
  if [ "$a" = "--gtest_list_tests" ]; then exec "$@"; fi
done
if command -v xvfb-run >/dev/null 2>&1 && command -v dbus-run-session >/dev/null 2>&1; then
  # A random first display number keeps parallel runs on one machine from racing for :99.
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1920x1080x24 -nolisten tcp" \
    dbus-run-session -- "$@"
fi
unset DISPLAY WAYLAND_DISPLAY
exec "$@"
