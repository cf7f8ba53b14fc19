#!/bin/sh
# Runs the keyring tests against the fake Secret Service of the tests, on the
# private session bus that dbus-run-session starts around this script (no
# real keyring runs there), in a private HOME.
set -eu
bin="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME="$root" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VEMO_TEST_FAKE_SECRET_SERVICE=1
"$bin" --gtest_filter='FakeSecretService*'
