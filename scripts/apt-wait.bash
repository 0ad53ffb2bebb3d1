# Sourced by scripts/bootstrap and scripts/bootstrap-windows: apt_wait runs an apt-get
# command and, while it fails only because another apt or dpkg holds one of its locks,
# runs it again. Right after a machine boots, apt-daily and unattended-upgrades often hold
# them for minutes, and apt-get gives up at once (apt-get update does not honour
# DPkg::Lock::Timeout for the lists lock).

# How long to wait for a held lock, and how often to try again, in seconds.
apt_wait_seconds=600
apt_wait_interval=5

# apt_wait COMMAND...   e.g. apt_wait $sudo apt-get update -qq
# Its status is that of the last run. What a run that found a lock held wrote on stderr is
# dropped (with -qq it writes nothing else), and one line there says the wait began. When
# the wait runs out, the last run's error stays.
apt_wait() {
  local held status said="" deadline=$((SECONDS + apt_wait_seconds))
  held="$(mktemp)"
  while :; do
    : >"$held"
    # stderr through apt_wait_hold, stdout (fd 3) straight through. The `|| :` keeps the
    # caller's errexit from ending the script before the status is read.
    { "$@" 2>&1 1>&3 3>&- | apt_wait_hold "$held" 3>&-; status=${PIPESTATUS[0]}; } 3>&1 || :
    if [ "$status" -ne 100 ] || [ "$SECONDS" -ge "$deadline" ] || ! apt_wait_lock_held "$held"
    then
      cat "$held" >&2
      rm -f "$held"
      return "$status"
    fi
    if [ -z "$said" ]; then
      local span="$apt_wait_seconds seconds"
      if [ $((apt_wait_seconds % 60)) -eq 0 ]; then span="$((apt_wait_seconds / 60)) minutes"; fi
      echo "${0##*/}: another apt or dpkg holds its lock; waiting for it, up to $span" >&2
      said=1
    fi
    sleep "$apt_wait_interval"
  done
}

# Copies stdin to stderr, but holds back in FILE the lines that open with apt's message
# prefixes (E:, W:, N:; never translated) as long as nothing else came: a run that could
# not take a lock prints only those. The first other line lets them through, and all
# after it passes at once.
apt_wait_hold() {
  local line passing=""
  while IFS= read -r line || [ -n "$line" ]; do
    if [ -z "$passing" ]; then
      if [[ $line == [EWN]:\ * ]]; then
        printf '%s\n' "$line" >>"$1"
        continue
      fi
      cat "$1" >&2
      : >"$1"
      passing=1
    fi
    printf '%s\n' "$line" >&2
  done
}

# Whether the held-back lines in FILE tell of a lock that another process holds: apt's
# words for it in English, or, in any language, a lock file they name that /proc/locks
# shows held now (by device major:minor in hex and inode).
apt_wait_lock_held() {
  grep -q '^E: Could not get lock ' "$1" && return 0
  local lock dev ino major minor
  while IFS= read -r lock; do
    read -r dev ino < <(stat -c '%d %i' -- "$lock" 2>/dev/null) || continue
    major=$(( ((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff) ))
    minor=$(( (dev & 0xff) | ((dev >> 12) & ~0xff) ))
    if grep -q " $(printf '%02x:%02x' "$major" "$minor"):$ino " /proc/locks 2>/dev/null; then
      return 0
    fi
  done < <(grep -o '/[^[:space:]()]*/lock\(-frontend\)\?' "$1")
  return 1
}
