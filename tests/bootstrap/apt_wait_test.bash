#!/usr/bin/env bash
# scripts/apt-wait.bash against apt itself. apt runs on a private tree (its own config,
# lists, cache and a dpkg status with one package marked installed), so nothing of the
# machine's apt state is read or changed, and no root is needed. The locks are held by
# other apt-get runs, stopped where they hold them: an update in its Pre-Invoke hook, a
# remove at its "Do you want to continue?" question.
#
# Usage: apt_wait_test.bash SCRIPTS_DIR
# shellcheck disable=SC2317  # cleanup and the holders are called through trap and by name
set -euo pipefail

if ! command -v apt-get >/dev/null; then
  echo "skipped: no apt-get here"
  exit 0
fi

# shellcheck source=scripts/apt-wait.bash
source "$1/apt-wait.bash"
apt_wait_interval=1

tmp="$(mktemp -d)"
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || :; done
  wait 2>/dev/null || :
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp"/{empty,state,lists/partial,cache/archives/partial,log,dpkg/updates,dpkg/info}
: >"$tmp/sources.list"
cat >"$tmp/dpkg/status" <<'EOF'
Package: plova-fake
Status: install ok installed
Priority: optional
Section: misc
Installed-Size: 1
Maintainer: nobody <nobody@example.invalid>
Architecture: all
Version: 1.0
Description: stands in for an installed package
EOF
# APT_CONFIG is read before the parts directory, so the machine's apt.conf.d (and its
# hooks) stays out.
cat >"$tmp/apt.conf" <<EOF
Dir::Etc::main "/dev/null";
Dir::Etc::parts "$tmp/empty/";
Dir::Etc::sourcelist "$tmp/sources.list";
Dir::Etc::sourceparts "$tmp/empty/";
Dir::Etc::preferences "$tmp/empty/preferences";
Dir::Etc::preferencesparts "$tmp/empty/";
Dir::State "$tmp/state/";
Dir::State::lists "$tmp/lists/";
Dir::State::status "$tmp/dpkg/status";
Dir::Cache "$tmp/cache/";
Dir::Log "$tmp/log/";
EOF
export APT_CONFIG="$tmp/apt.conf"
export DEBIAN_FRONTEND=noninteractive

failed=0
check() { # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  /' || :
    failed=1
  fi
}

# Runs a command line plainly and through apt_wait: WHO (plain or helper) OUT_PREFIX CMD...
# leaves OUT_PREFIX.out, .err and .status.
run() {
  local who="$1" out="$2" status=0
  shift 2
  if [ "$who" = plain ]; then
    "$@" >"$out.out" 2>"$out.err" || status=$?
  else
    apt_wait "$@" >"$out.out" 2>"$out.err" || status=$?
  fi
  echo "$status" >"$out.status"
}
contents() { cat "$1.out"; echo "-- stderr"; cat "$1.err"; echo "-- status $(cat "$1.status")"; }

# The holders. Each is released by a line on its own pipe, opened both ways so that
# neither side blocks on opening it, and returns once its holder says (in its log) that it
# stopped with the lock held. Probing with apt before then would race the holder for it.
holds=0
hold() { # NAME READY CMD...: READY is what the holder's log shows once it is stopped
  local name="$1" ready="$2" fifo="$tmp/hold-$((++holds))" tries=0
  shift 2
  mkfifo "$fifo"
  exec {fd}<>"$fifo"
  "$@" <"$fifo" >"$fifo.log" 2>&1 &
  holders+=("$!")
  eval "release_$name() { echo n >&$fd; wait $! || :; exec $fd>&-; }"
  until grep -q "$ready" "$fifo.log"; do
    if [ $((++tries)) -ge 300 ]; then echo "FAIL: the $name holder did not stop"; exit 1; fi
    sleep 0.1
  done
}
hold_lists() {
  hold lists holding apt-get -o "APT::Update::Pre-Invoke::=echo holding; read -r answer" update
}
hold_dpkg() {
  hold dpkg 'Do you want to continue' apt-get remove plova-fake
}
# A wait line is "NAME: another apt or dpkg holds its lock; waiting for it, up to ...".
waiting="${0##*/}: another apt or dpkg holds its lock; waiting for it, up to 10 minutes"

# With every lock free, the same output and status as apt-get alone: successes, and a
# failure whose stderr holds only apt's E: lines.
cases=(
  "update|apt-get update"
  "quiet update|apt-get update -qq"
  "install|apt-get install -y plova-fake"
  "unknown|apt-get install -y -qq no-such-package-plova"
)
for entry in "${cases[@]}"; do
  name="${entry%%|*}"
  read -r -a cmd <<<"${entry#*|}"
  run plain "$tmp/free-plain-${name// /-}" "${cmd[@]}"
  run helper "$tmp/free-helper-${name// /-}" "${cmd[@]}"
  check "free lock, $name: as apt-get alone" \
    "$(contents "$tmp/free-plain-${name// /-}")" "$(contents "$tmp/free-helper-${name// /-}")"
done
check "free lock, unknown package: apt's failure status" 100 "$(cat "$tmp/free-plain-unknown.status")"

# A held lock: the run waits (still running after several tries), says so once, and once
# the lock is free ends as a run with the lock free does. apt-get update prints "Reading
# package lists..." on stdout even when it cannot take the lock, so it runs quiet, as the
# bootstrap scripts run it.
for lock in lists dpkg; do
  case $lock in
    lists) cmd=(apt-get update -qq) free=quiet-update ;;
    dpkg) cmd=(apt-get install -y plova-fake) free=install ;;
  esac
  "hold_$lock"
  run helper "$tmp/held-$lock" "${cmd[@]}" &
  helper=$!
  sleep 3
  still_waiting=no
  if kill -0 "$helper" 2>/dev/null; then still_waiting=yes; fi
  "release_$lock"
  wait "$helper"
  check "$lock lock held: waits while it is held" yes "$still_waiting"
  check "$lock lock held: one line, then the run with the lock free" \
    "$(contents "$tmp/free-plain-$free" | sed "/^-- stderr$/a $waiting")" \
    "$(contents "$tmp/held-$lock")"
done

# The wait runs out: apt's own error, as a run without the helper ends.
hold_dpkg
run plain "$tmp/out-plain" apt-get install -y plova-fake
(apt_wait_seconds=2 && run helper "$tmp/out-helper" apt-get install -y plova-fake)
release_dpkg
check "wait runs out: the line, then apt's error and status" \
  "$(contents "$tmp/out-plain" | sed "/^-- stderr$/a ${waiting%10 minutes}2 seconds")" \
  "$(contents "$tmp/out-helper")"
check "wait runs out: apt's lock failure status" 100 "$(cat "$tmp/out-plain.status")"

# apt's messages in another language: the lock they name is found held all the same.
if localedef -i de_DE -f UTF-8 "$tmp/de_DE.UTF-8" >/dev/null 2>&1; then
  german=(env LOCPATH="$tmp" LC_ALL=de_DE.UTF-8 apt-get install -y plova-fake)
  hold_dpkg
  run plain "$tmp/de-held" "${german[@]}"
  if grep -q 'Could not get lock' "$tmp/de-held.err" || ! grep -q '^E: ' "$tmp/de-held.err"; then
    echo "skipped: apt's messages are not translated here"
    release_dpkg
  else
    run helper "$tmp/de-helper" "${german[@]}" &
    helper=$!
    sleep 3
    release_dpkg
    wait "$helper"
    run plain "$tmp/de-free" "${german[@]}"
    check "German messages, dpkg lock held: one line, then the run with the lock free" \
      "$(contents "$tmp/de-free" | sed "/^-- stderr$/a $waiting")" "$(contents "$tmp/de-helper")"
  fi
else
  echo "skipped: no German locale to build"
fi

exit "$failed"
