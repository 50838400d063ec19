#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command inside a private D-Bus session whose gnome-keyring holds a login keyring that
# was never unlocked in this session: the keyring is created and unlocked with a password in a
# first private session, then the daemon is started again without the password, as after a
# login that did not unlock it. Its files live in a temporary directory; the user's own keyring
# is never reached. Fails when the keyring cannot be started.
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
# Each session has its own runtime folder: the second daemon must not find the first one (which
# may outlive its bus; the trap ends it) through its control socket.
mkdir -p "$dir/data" "$dir/first" "$dir/second"
chmod 700 "$dir/first" "$dir/second"
export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/first"
# The daemon writes the new keyring after --unlock has returned: the session stays until the
# file is there (five seconds at most).
dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for i in $(seq 100); do
    [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] && break
    sleep 0.05
  done' 2>/dev/null
if [ ! -f "$dir/data/keyrings/login.keyring" ]; then
  echo "the login keyring could not be created" >&2
  exit 1
fi
export BRIVEL_LOCKED_KEYRING=1 XDG_RUNTIME_DIR="$dir/second"
dbus-run-session -- sh -c '
  if ! gnome-keyring-daemon --start --components=secrets >/dev/null ||
     ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
    echo "gnome-keyring-daemon could not be started" >&2
    exit 1
  fi
  exec "$@"' with-locked-keyring "$@"
