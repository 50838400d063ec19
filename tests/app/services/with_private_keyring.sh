#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring whose files
# live in a temporary directory, so that tests never reach the user's own keyring. Fails when
# the keyring cannot be started.
set -eu
dir=$(mktemp -d)
# A keyring daemon may outlive the session bus it was started on: every process that still has
# this folder in its environment is ended before the folder goes.
end_session_processes() {
  for proc in /proc/[0-9]*; do
    if tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qx "XDG_DATA_HOME=$dir/data"; then
      kill "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  rm -rf "$dir"
}
trap end_session_processes EXIT
mkdir -p "$dir/data" "$dir/runtime"
chmod 700 "$dir/runtime"
export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/runtime" BRIVEL_PRIVATE_KEYRING=1
dbus-run-session -- sh -c '
  if ! printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "gnome-keyring-daemon could not be started" >&2
    exit 1
  fi
  exec "$@"' with-private-keyring "$@"
