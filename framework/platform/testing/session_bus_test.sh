#!/bin/sh
# Runs the cases of a test binary that a filter selects on the private session
# bus that dbus-run-session starts around this script, in a private HOME and
# runtime folder. With --keyring, an unlocked keyring made for the run answers
# as the Secret Service when gnome-keyring is installed (VEMO_TEST_KEYRING=1
# then tells the cases); --export NAME=VALUE sets a variable for the cases.
#   session_bus_test.sh [--keyring] [--export NAME=VALUE]... <binary> <gtest filter>
set -eu
keyring=false
while [ $# -gt 2 ]; do
  case "$1" in
    --keyring) keyring=true; shift ;;
    --export) export "$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bin="$1"
filter="$2"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if $keyring && command -v gnome-keyring-daemon >/dev/null 2>&1; then
  if printf 'test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    export VEMO_TEST_KEYRING=1
  fi
fi
"$bin" --gtest_filter="$filter"
