# Sourced by install-deps.sh: waiting_for_package_lock <apt-get command...> runs
# the command and, while it fails because another package run (a second
# set-up, a fresh machine's own updates at boot) holds the package manager's
# locks, runs it again, for at most package_lock_wait_seconds (600). A lock file
# that apt cannot even open (no root) is no other run's doing: that ends at once.
: "${package_lock_wait_seconds:=600}"
waiting_for_package_lock() {
  local deadline=$((SECONDS + package_lock_wait_seconds)) said=0 log status
  log="$(mktemp)"
  while true; do
    status=0
    # Untranslated, so that the lines below match whatever the language.
    LC_ALL=C "$@" -o DPkg::Lock::Timeout=5 2>"$log" || status=$?
    if [ "$status" -ne 0 ] && grep -q 'Could not open lock file' "$log"; then
      cat "$log" >&2
      rm -f "$log"
      echo "install-deps: apt cannot open its lock file (above), so no other package run is waited for; run this as root or with sudo, on a system where /var/lib/dpkg, /var/lib/apt and /var/cache/apt are writable" >&2
      return "$status"
    fi
    # After its timeout a held dpkg lock ends with "Unable to acquire the dpkg
    # frontend lock" or "Unable to lock the administration directory", both
    # "..., is another process using it?" (its "Could not get lock" lines go to
    # stdout); the lists and archives locks say "Could not get lock" at once.
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock\|is another process using it?' "$log"; then
      cat "$log" >&2
      rm -f "$log"
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log" >&2
      rm -f "$log"
      echo "install-deps: the package manager's lock is still held after ${package_lock_wait_seconds} s; try again when the other package run has ended" >&2
      return 1
    fi
    if [ "$said" -eq 0 ]; then
      echo "install-deps: another package run holds the package manager's lock; waiting up to ${package_lock_wait_seconds} s" >&2
      said=1
    fi
    sleep 2
  done
}
