#!/bin/sh
# Runs the facility tests that need a session bus (started by dbus-run-session
# around this script) in a private HOME, with an unlocked keyring made for the
# run when gnome-keyring is installed.
set -eu
bin="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  if printf 'test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    export VEMO_TEST_KEYRING=1
  fi
fi
"$bin" --gtest_filter='SessionBus*'
