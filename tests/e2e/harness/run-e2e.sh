#!/usr/bin/env bash
# Runs one end-to-end test file (node --test) against the real client, in a
# world of its own: private network, mount and process namespaces; the
# product's hosts resolving to 127.0.0.1; a per-run test CA trusted through a
# bind-mounted CA bundle; its own X server, window manager and session bus; a
# throwaway home. Nothing started here outlives the run: the namespace's first
# process is this script, and the kernel ends every process of the namespace
# when it exits.
#
# usage: run-e2e.sh --client PATH --product-host HOST --node PATH
#                   [--untrusted-host HOST] [--identity-host HOST] [--auth-host HOST]
#                   [--time-limit SECONDS]
#                   [--artifacts DIR] [--compositing] [--screen WIDTHxHEIGHT] TEST_FILE
# DIR receives what a failing test leaves for a person (screenshots).
# --compositing leaves the web engine's accelerated compositing on, as users
# run it (the tests turn it off). --screen sets the X screen's size (1280x800).
# Exit status: the test's, or 77 when the test skipped itself.
set -euo pipefail

die() { echo "run-e2e: $*" >&2; exit 2; }

client="" product_host="" node="" untrusted_host="untrusted.example" identity_host="signin.identity.example"
auth_host="project.auth.quillmar.example"
time_limit=150 artifacts="" test_file="" inside=0 compositing=0 screen=1280x800
while [ $# -gt 0 ]; do
  case "$1" in
    --client) client=$2; shift 2 ;;
    --product-host) product_host=$2; shift 2 ;;
    --node) node=$2; shift 2 ;;
    --untrusted-host) untrusted_host=$2; shift 2 ;;
    --identity-host) identity_host=$2; shift 2 ;;
    --auth-host) auth_host=$2; shift 2 ;;
    --time-limit) time_limit=$2; shift 2 ;;
    --artifacts) artifacts=$2; shift 2 ;;
    --compositing) compositing=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    -*) die "unknown option $1" ;;
    *) test_file=$1; shift ;;
  esac
done
if [ -z "$client" ] || [ -z "$product_host" ] || [ -z "$node" ] || [ -z "$test_file" ]; then
  die "usage: run-e2e.sh --client PATH --product-host HOST --node PATH TEST_FILE"
fi

if [ "$inside" -eq 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: end-to-end tests need root (namespaces, bind mounts, port 443)"
    exit 77
  fi
  for tool in unshare ip mount openssl Xvfb openbox xprop dbus-run-session xdotool import timeout; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (scripts/install-deps.sh installs it)"
  done
  [ -x "$client" ] || die "client binary not found: $client"
  # --kill-child: if unshare dies, the namespace's first process is killed,
  # and with it every process of the namespace. unshare itself ignores SIGTERM
  # and SIGINT, so both reach that first process as SIGTERM (SIGINT may be
  # ignored there, as in any background command), and it cleans up.
  [[ "$screen" =~ ^[0-9]+x[0-9]+$ ]] || die "--screen wants WIDTHxHEIGHT, not $screen"
  inner_options=(--screen "$screen")
  [ "$compositing" -eq 0 ] || inner_options+=(--compositing)
  unshare --net --mount --pid --fork --mount-proc --kill-child -- \
    "$0" --inside --client "$(realpath "$client")" --product-host "$product_host" --node "$node" \
    --untrusted-host "$untrusted_host" --identity-host "$identity_host" --auth-host "$auth_host" --time-limit "$time_limit" --artifacts "$artifacts" \
    "${inner_options[@]}" "$(realpath "$test_file")" &
  namespaces=$!
  forward() {
    local first=""
    read -r first _ 2>/dev/null <"/proc/$namespaces/task/$namespaces/children" || true
    [ -z "$first" ] || kill -TERM "$first" 2>/dev/null || true
  }
  trap forward TERM INT
  status=0
  while :; do
    wait "$namespaces" && status=0 || status=$?
    kill -0 "$namespaces" 2>/dev/null || break  # a trap ended the wait, not an exit
  done
  exit "$status"
fi

# ---- inside the namespaces, as their first process ----

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qm-e2e.XXXXXX")
background_pids=()

stop_pid() {  # TERM, a bounded wait, then KILL
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$? i
  trap - EXIT TERM
  for (( i=${#background_pids[@]}-1; i>=0; i-- )); do stop_pid "${background_pids[i]}"; done
  wait 2>/dev/null || true
  umount /etc/ssl/certs/ca-certificates.crt /etc/hosts 2>/dev/null || true
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM

wait_for() {  # wait_for SECONDS WHAT COMMAND...: polls COMMAND every 0.1 s
  local seconds=$1 what=$2 i
  shift 2
  for i in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  die "timed out after ${seconds}s waiting for $what"
}

# Network: loopback, plus a veth pair with a documentation-range address.
# With loopback alone getaddrinfo(AF_INET, AI_ADDRCONFIG) finds no IPv4
# configured and fails for every name, the hosts file's included.
ip link set lo up
ip link add qm-e2e0 type veth peer name qm-e2e1
ip addr add 192.0.2.1/24 dev qm-e2e0
ip link set qm-e2e0 up
ip link set qm-e2e1 up

hosts=("$product_host" "www.$product_host" "dev.$product_host" "$untrusted_host" "$identity_host" "$auth_host")
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost"
  echo "127.0.0.1 ${hosts[*]}"
} >"$scratch/hosts"
mount --bind "$scratch/hosts" /etc/hosts
getent ahostsv4 "www.$product_host" | grep -q '^127\.0\.0\.1 ' ||
  die "www.$product_host does not resolve to 127.0.0.1 for IPv4 (hosts file or veth not in effect)"

# A test CA and a server certificate for every test host, made per run.
tls="$scratch/tls"
mkdir -m 700 "$tls"
san=$(printf 'DNS:%s,' "${hosts[@]}")
openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Quillmar e2e test CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=www.$product_host" -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
  "${san%,}" >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
# glib-networking (GnuTLS) takes the system trust from this one file; it does
# not read SSL_CERT_FILE.
cat /etc/ssl/certs/ca-certificates.crt "$tls/ca.pem" >"$scratch/ca-certificates.crt"
mount --bind "$scratch/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
openssl verify -CAfile /etc/ssl/certs/ca-certificates.crt "$tls/server.pem" >/dev/null ||
  die "the test CA is not in the bind-mounted bundle"

# A throwaway home.
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY SESSION_MANAGER
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# Xvfb has no GPU: with accelerated compositing WebKit paints nothing for the
# first second or so, and the splash would be on screen for only a frame.
if [ "$compositing" -eq 0 ]; then
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
else
  unset WEBKIT_DISABLE_COMPOSITING_MODE
fi

# X server: it picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
background_pids+=($!)
wait_for 15 "Xvfb to choose a display" grep -q '[0-9]' "$scratch/display"
display=$(tr -dc 0-9 <"$scratch/display")
export DISPLAY=":$display"

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
background_pids+=($!)
wait_for 15 "openbox to manage the screen" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

export QM_E2E_CLIENT="$client"
export QM_E2E_PRODUCT_HOST="$product_host"
export QM_E2E_UNTRUSTED_HOST="$untrusted_host"
export QM_E2E_IDENTITY_HOST="$identity_host"
export QM_E2E_AUTH_HOST="$auth_host"
export QM_E2E_TLS_CERT="$tls/server.pem" QM_E2E_TLS_KEY="$tls/server.key"
export QM_E2E_SCRATCH="$scratch"
export QM_E2E_SKIP_FILE="$scratch/skipped"
export QM_E2E_ARTIFACTS="$artifacts"

# In the background, so that a signal's trap runs at once rather than after it.
timeout --kill-after=10 "$time_limit" \
  dbus-run-session -- "$node" --test "$test_file" &
test_run=$!
background_pids+=("$test_run")
status=0
wait "$test_run" || status=$?
if [ "$status" -eq 124 ]; then
  echo "run-e2e: the test did not finish within ${time_limit}s" >&2
fi
if [ "$status" -eq 0 ] && [ -s "$QM_E2E_SKIP_FILE" ]; then
  echo "SKIPPED: $(cat "$QM_E2E_SKIP_FILE")"
  status=77
fi
exit "$status"
