#!/usr/bin/env bash
# Relay benchmarks, side by side in one run on loopback (make bench):
#   /p throughput (1 GiB with a length, 1 GiB chunked) against a direct fetch
#   and against nginx as a reverse proxy; added latency per 188 KiB segment
#   (2000 requests over 8 keep-alive connections) against nginx; playlist
#   rewriting speed and memory; host memory idle and with 20 relays.
# Starts its own upstream, host and nginx (temporary config, free ports) and
# stops them again. BUILD names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
HOST_BIN=${TAVRIN_BIN:-$BUILD/tavrin-iptv}
B=$BUILD/bench
for f in "$HOST_BIN" "$B/bench_upstream" "$B/bench_load" "$B/bench_playlist"; do
  [ -x "$f" ] || { echo "missing $f: build first (make build)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

TMP=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench.XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

freeport() { node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }
waitport() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; echo "port $1 did not open" >&2; exit 1; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

UP=$(freeport); HP=$(freeport); NP=$(freeport)
"$B/bench_upstream" "$UP" & PIDS+=($!)
mkdir -p "$TMP/data"
LOCALAPPDATA="$TMP/data" HOME="$TMP" TAVRIN_PORT="$HP" TAVRIN_NO_WINDOW=1 "$HOST_BIN" --no-browser >"$TMP/host.out" 2>&1 &
HOST_PID=$!; PIDS+=($HOST_PID)
cat >"$TMP/nginx.conf" <<CONF
worker_processes auto;
pid $TMP/nginx.pid;
error_log $TMP/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $TMP/nginx-body;
  proxy_temp_path $TMP/nginx-proxy;
  fastcgi_temp_path $TMP/nginx-fastcgi;
  uwsgi_temp_path $TMP/nginx-uwsgi;
  scgi_temp_path $TMP/nginx-scgi;
  upstream up { server 127.0.0.1:$UP; keepalive 32; }
  server {
    listen 127.0.0.1:$NP;
    location / {
      proxy_pass http://up;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;      # streams pass through, as in the relay
      proxy_buffer_size 64k;    # the relay's piece size
      proxy_buffers 8 64k;
      proxy_busy_buffers_size 128k;
    }
  }
}
CONF
"$NGINX" -e "$TMP/nginx-error.log" -p "$TMP" -c "$TMP/nginx.conf" -g 'daemon off;' & PIDS+=($!)
waitport "$UP"; waitport "$HP"; waitport "$NP"
sleep 0.3

IDLE_RSS=$(rss_kib "$HOST_PID")
relay() { echo "/p?u=$(node -e 'console.log(encodeURIComponent(process.argv[1]))' "http://127.0.0.1:$UP$1")"; }

# Best of two runs, in MB/s: "port path".
throughput() {
  local best=0 out
  for _ in 1 2; do
    out=$("$B/bench_load" get "$1" "$2")
    best=$(awk -v o="$out" -v b="$best" 'BEGIN { split(o, a, " "); r = a[1] / a[2] / 1e6; print (r > b ? r : b) }')
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "Tavrin relay benchmarks ($(nproc) cores, loopback; upstream :$UP, host :$HP, nginx :$NP)"
echo
printf '%-34s %12s %12s %12s %10s %10s\n' "throughput (MB/s)" direct host nginx host/dir host/nginx
for kind in big chunked; do
  d=$(throughput "$UP" "/$kind")
  h=$(throughput "$HP" "$(relay "/$kind")")
  n=$(throughput "$NP" "/$kind")
  label=$([ "$kind" = big ] && echo "1 GiB with content-length" || echo "1 GiB chunked (live-like)")
  printf '%-34s %12.0f %12.0f %12.0f %10s %10s\n' "$label" "$d" "$h" "$n" "$(ratio "$h" "$d")" "$(ratio "$h" "$n")"
done
echo

# mean p50 p99 seconds
lat() { "$B/bench_load" many "$1" "$2" 8 2000; }
ld=$(lat "$UP" /seg); lh=$(lat "$HP" "$(relay /seg)"); ln=$(lat "$NP" /seg)
field() { echo "$1" | awk -v i="$2" '{print $i}'; }
printf '%-34s %12s %12s %12s\n' "188 KiB segments, 8 conns x 2000" direct host nginx
printf '%-34s %12s %12s %12s\n' "  mean latency (ms)" "$(field "$ld" 1)" "$(field "$lh" 1)" "$(field "$ln" 1)"
printf '%-34s %12s %12s %12s\n' "  p99 latency (ms)" "$(field "$ld" 3)" "$(field "$lh" 3)" "$(field "$ln" 3)"
ah=$(awk -v a="$(field "$lh" 1)" -v b="$(field "$ld" 1)" 'BEGIN { printf "%.3f", a - b }')
an=$(awk -v a="$(field "$ln" 1)" -v b="$(field "$ld" 1)" 'BEGIN { printf "%.3f", a - b }')
printf '%-34s %12s %12s %12s   host/nginx %s (target <= 1.5)\n' "  added latency (ms)" "" "$ah" "$an" "$(ratio "$ah" "$an")"
echo

read -r pin pout psecs pwall pcpu pextra ppeak < <("$B/bench_playlist")
printf 'rewritePlaylist: %.1f MiB, 200000 segments -> %.1f MiB in %.3f s: %.1f MB/s (CPU time %.1f MB/s; target >= 50)\n' \
  "$(awk -v x="$pin" 'BEGIN{print x/1048576}')" "$(awk -v x="$pout" 'BEGIN{print x/1048576}')" "$psecs" "$pwall" "$pcpu"
printf '  peak memory of the rewriting: %.1f MiB beyond the input = %.2fx the playlist; process peak %.2fx (target < 5)\n' \
  "$(awk -v x="$pextra" 'BEGIN{print x/1048576}')" "$(ratio "$pextra" "$pin")" "$(ratio "$ppeak" "$pin")"
echo

"$B/bench_load" hold "$HP" "$(relay /live)" 20 4 >"$TMP/hold.out" &
HOLD=$!
sleep 3
BUSY_RSS=$(rss_kib "$HOST_PID")
wait "$HOLD"
printf 'host resident memory: idle %.1f MiB (target < 20), with 20 relays streaming %.1f MiB\n' \
  "$(awk -v x="$IDLE_RSS" 'BEGIN{print x/1024}')" "$(awk -v x="$BUSY_RSS" 'BEGIN{print x/1024}')"
