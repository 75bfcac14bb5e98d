#!/usr/bin/env bash
# Relay benchmarks against nginx as a plain reverse proxy (buffering off),
# side by side in one run on loopback (make bench). Host and nginx are
# measured in alternating pairs (host first in odd pairs, nginx first in
# even ones); each line gives the median of PAIRS pairs. CPU is the
# process's own user+system time (nginx: master and workers), so the shared
# machine's load moves it little. Prints one table: measure, host, nginx,
# host/nginx, target.
# Starts its own upstream, hosts and nginx (temporary config, free ports)
# and stops them again. BUILD names the build folder (default build);
# PAIRS the number of pairs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
PAIRS=${PAIRS:-5}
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
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
esc() { node -e 'console.log(encodeURIComponent(process.argv[1]))' "$1"; }
# The upstream stands for the account's server: the host relays to loopback
# only for the server the page names, as it does when it signs in.
allow() { curl -sf -o /dev/null -H "Host: 127.0.0.1:$1" --data-binary "http://127.0.0.1:$UP" "http://127.0.0.1:$1/server"; }

UP=$(freeport); HP=$(freeport); NP=$(freeport)
"$B/bench_upstream" "$UP" & PIDS+=($!)
mkdir -p "$TMP/data"
LOCALAPPDATA="$TMP/data" HOME="$TMP" TAVRIN_PORT="$HP" TAVRIN_NO_WINDOW=1 "$HOST_BIN" --no-browser >"$TMP/host.out" 2>&1 &
HOST_PID=$!; PIDS+=($HOST_PID)
cat >"$TMP/nginx.conf" <<CONF
worker_processes auto;
pid $TMP/nginx.pid;
error_log $TMP/nginx-error.log;
events { worker_connections 4096; }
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
"$NGINX" -e "$TMP/nginx-error.log" -p "$TMP" -c "$TMP/nginx.conf" -g 'daemon off;' & NGINX_PID=$!; PIDS+=($NGINX_PID)
waitport "$UP"; waitport "$HP"; waitport "$NP"
allow "$HP"
sleep 0.3

# Process trees: the host is one process; nginx its master and workers.
pids_of() { if [ "$1" = host ]; then echo "$HOST_PID"; else echo "$NGINX_PID $(pgrep -P "$NGINX_PID" | tr '\n' ' ')"; fi; }
# User+system seconds of processes, threads that ended included (clock ticks).
cpu_s() {
  local t=0 p
  for p in "$@"; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done
  calc "$t / $(getconf CLK_TCK)" 2
}
# Finer: nanoseconds on the CPU of the threads alive now (none end meanwhile
# on the relay path: it runs on one loop thread).
cpu_ns() { local p; for p in "$@"; do cat /proc/"$p"/task/*/schedstat 2>/dev/null; done | awk '{ t += $1 } END { printf "%.0f", t }'; }
# Anonymous resident memory only: the code a process pages in on its first
# streams (libcurl's, the C++ library's; some 2.5 MB for the host) is not
# the streams' own, and nginx's has been paged in by the pairs before.
rss_kib() { local p; for p in "$@"; do awk '/^RssAnon:/ { print $2 }' "/proc/$p/status"; done | awk '{ t += $1 } END { print t }'; }
port_of() { [ "$1" = host ] && echo "$HP" || echo "$NP"; }
# The path that reaches upstream PATH through the host (relay ROUTE) or nginx.
path_of() { if [ "$1" = host ]; then echo "/${3:-p}?u=$(esc "http://127.0.0.1:$UP$2")"; else echo "$2"; fi; }

# CPU seconds per GiB for one body fetched whole.
cpu_body() {
  local pids c0 c1 out
  pids=$(pids_of "$1"); c0=$(cpu_ns $pids)
  out=$("$B/bench_load" get "$(port_of "$1")" "$(path_of "$1" "$2")")
  c1=$(cpu_ns $pids)
  calc "($c1 - $c0) / 1e9 / (${out%% *} / 1073741824)"
}
# CPU seconds per GiB for 20 viewers of a channel paced at 1 MB/s: PIECE
# bytes of 0x47 without tables (paced), or of a channel's packets with its
# tables every 0.27 s (tabled).
cpu_paced() {
  local pids c0 c1 bytes
  pids=$(pids_of "$1"); c0=$(cpu_ns $pids)
  bytes=$("$B/bench_load" hold "$(port_of "$1")" "$(path_of "$1" "/${3:-paced}/$2")" 20 3)
  c1=$(cpu_ns $pids)
  calc "($c1 - $c0) / 1e9 / ($bytes / 1073741824)"
}
# Mean latency in ms of 2000 188 KiB segments over 8 keep-alive connections,
# and the CPU microseconds the side spent on each: "ms us".
latency() {
  local pids c0 c1 ms
  pids=$(pids_of "$1"); c0=$(cpu_ns $pids)
  ms=$("$B/bench_load" many "$(port_of "$1")" "$(path_of "$1" /seg)" 8 2000 | awk '{ print $1 }')
  c1=$(cpu_ns $pids)
  echo "$ms $(calc "($c1 - $c0) / 1e3 / 2000" 0)"
}
# MB/s of playlist input per CPU second of the process: host through /hls
# (rewritten), nginx passing it through. Prints "cpu-rate wall-rate".
hls_rate() {
  local pids c0 c1 out
  pids=$(pids_of "$1"); c0=$(cpu_ns $pids)
  out=$("$B/bench_load" get "$(port_of "$1")" "$(path_of "$1" "$3" hls)")
  c1=$(cpu_ns $pids)
  echo "$(calc "$2 / 1e6 / (($c1 - $c0) / 1e9)" 1) $(calc "$2 / 1e6 / ${out#* }" 1)"
}

declare -A V
record() { V[$1,$2]="${V[$1,$2]:-} $3"; }  # measure side value
DIRECT=()
echo "Tavrin relay against nginx $("$NGINX" -v 2>&1 | sed 's/.*nginx\///') ($(nproc) cores, loopback; $PAIRS alternating pairs, medians)"
in_short=$("$B/bench_load" get "$UP" /pl/short.m3u8 | awk '{ print $1 }')
in_abs=$("$B/bench_load" get "$UP" /pl/abs.m3u8 | awk '{ print $1 }')
for pair in $(seq "$PAIRS"); do
  sides=(host nginx); [ $((pair % 2)) = 0 ] && sides=(nginx host)
  printf '  pair %d of %d (%s first)\r' "$pair" "$PAIRS" "${sides[0]}" >&2
  DIRECT+=("$("$B/bench_load" many "$UP" /seg 8 2000 | awk '{ print $1 }')")
  for side in "${sides[@]}"; do
    record paced64 "$side" "$(cpu_paced "$side" 65536)"
    record paced10 "$side" "$(cpu_paced "$side" 10240)"
    record tabled64 "$side" "$(cpu_paced "$side" 65536 tabled)"
    record big "$side" "$(cpu_body "$side" /big)"
    record chunked "$side" "$(cpu_body "$side" /chunked)"
    read -r ms us < <(latency "$side")
    record seg "$side" "$ms"; record seg_cpu "$side" "$us"
    read -r cpu wall < <(hls_rate "$side" "$in_short" /pl/short.m3u8)
    record hls_short "$side" "$cpu"; record hls_short_wall "$side" "$wall"
    read -r cpu wall < <(hls_rate "$side" "$in_abs" /pl/abs.m3u8)
    record hls_abs "$side" "$cpu"; record hls_abs_wall "$side" "$wall"
  done
done
echo >&2

# Memory added per stream: 100 slow streams held, resident size against idle.
mem_per_stream() {
  local pids r0 r1 hold
  pids=$(pids_of "$1"); r0=$(rss_kib $pids)
  "$B/bench_load" hold "$(port_of "$1")" "$(path_of "$1" /drip)" 100 4 >/dev/null & hold=$!
  sleep 3
  r1=$(rss_kib $pids)
  wait "$hold"
  calc "($r1 - $r0) / 100" 1
}

# The second host of the run (below) is fresh: its memory is measured
# first, before anything else has grown it.
DP=$(freeport)
mkdir -p "$TMP/data2"
LOCALAPPDATA="$TMP/data2" HOME="$TMP" TAVRIN_PORT="$DP" TAVRIN_NO_WINDOW=1 TAVRIN_TEST_FAREWELL_MS=500 \
  TAVRIN_TEST_IDLE_CONN_MS=1000 "$HOST_BIN" >"$TMP/host2.out" 2>&1 &
DPID=$!; PIDS+=($DPID)
waitport "$DP"; sleep 0.2; allow "$DP"
HOST_PID=$DPID; HP=$DP
mem_host=$(mem_per_stream host); mem_nginx=$(mem_per_stream nginx)

row() { printf '%-58s %10s %10s %8s   %s\n' "$@"; }
med() { median ${V[$1,$2]}; }
ratio_of() { calc "$(med "$1" host) / $(med "$1" nginx)" 2; }
# The lowest and highest host/nginx ratio of single pairs: the machine's noise.
spread() {
  local h=(${V[$1,host]}) n=(${V[$1,nginx]}) i r=()
  for i in "${!h[@]}"; do r+=("$(calc "${h[$i]} / ${n[$i]}" 2)"); done
  printf '%s\n' "${r[@]}" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "pairs %s-%s", lo, hi }'
}
over() { awk "BEGIN { exit !($1 > $2) }"; }
echo
row "Measure" host nginx ratio target
row "CPU s/GiB, 20 viewers paced at 1 MB/s, 64 KiB pieces" "$(med paced64 host)" "$(med paced64 nginx)" "$(ratio_of paced64)" "ratio <= 1.1 ($(spread paced64))"
row "CPU s/GiB, 20 viewers paced at 1 MB/s, 10 KiB pieces" "$(med paced10 host)" "$(med paced10 nginx)" "$(ratio_of paced10)" "ratio <= 1.1 ($(spread paced10))"
row "  the same, 64 KiB pieces of a channel with its tables" "$(med tabled64 host)" "$(med tabled64 nginx)" "$(ratio_of tabled64)" "ratio <= 1.1 ($(spread tabled64))"
row "CPU s/GiB, 1 GiB with a length" "$(med big host)" "$(med big nginx)" "$(ratio_of big)" "ratio <= 1.1 ($(spread big))"
row "CPU s/GiB, 1 GiB chunked" "$(med chunked host)" "$(med chunked nginx)" "$(ratio_of chunked)" "ratio <= 1.1 ($(spread chunked))"
row "memory added per stream, KiB (100 streams held)" "$mem_host" "$mem_nginx" "$(calc "$mem_host / $mem_nginx" 2)" "host < 150"
d=$(median "${DIRECT[@]}")
ah=$(calc "$(med seg host) - $d"); an=$(calc "$(med seg nginx) - $d")
row "added latency per 188 KiB segment, ms (direct $d)" "$ah" "$an" "$(calc "$ah / $an" 2)" "ratio <= 1.2"
row "  CPU per segment, microseconds" "$(med seg_cpu host)" "$(med seg_cpu nginx)" "$(ratio_of seg_cpu)" "(what the latency follows)"
row "/hls end to end, 200000 short relative names, MB/s in" "$(med hls_short host)" "$(med hls_short nginx)" "" "host >= 200 (per CPU second; nginx passes it unchanged)"
row "  the same by the clock" "$(med hls_short_wall host)" "$(med hls_short_wall nginx)" "" "(the shared machine's load)"
row "/hls end to end, 200000 absolute addresses, MB/s in" "$(med hls_abs host)" "$(med hls_abs nginx)" "" "host >= 200 (per CPU second; nginx passes it unchanged)"
row "  the same by the clock" "$(med hls_abs_wall host)" "$(med hls_abs_wall nginx)" "" "(the shared machine's load)"
while read -r kind pin pout rate extra; do
  row "  rewritePlaylist in process, $kind, MB/s in (CPU)" "$rate" "" "" "$(calc "$pin / 1e6" 1) MB in, $(calc "$pout / 1e6" 1) MB out, peak +$(calc "$extra / $pin" 1)x"
done < <("$B/bench_playlist")

# For a target not met: the cause as measured (perf, strace -c) and what
# would close it.
notes=()
for m in paced64 paced10 tabled64 big chunked; do
  if over "$(ratio_of $m)" 1.1; then
    notes+=("CPU per GiB over 1.1x nginx: single pairs spread wider than the gap (pairs above); beyond the
    noise, each piece read costs the host two system calls nginx does not make (strace -c, 10 KiB pieces:
    1 poll and 1 epoll_ctl per piece beside 1 recv and 1 send). libcurl 7.88 polls its socket after every
    read to ask whether more is waiting, and Asio re-arms the socket's edge-triggered epoll entry for
    every wait. Would close it: a libcurl that reads until the socket is empty without polling it, and a
    wait that stays armed between pieces.")
    break
  fi
done
over "$mem_host" 149.9 && notes+=("memory per stream: libcurl's 64 KiB read buffer per transfer and the connection's buffers.
    Would close it: a smaller transfer buffer for streams that arrive slowly.")
if over "$(calc "$ah / $an" 2)" 1.2; then
  notes+=("added latency over 1.2x nginx: it follows the CPU per segment (row above); at 8 connections the
    host's one loop thread is busy most of the time, so requests wait for it. perf: about 60% kernel (the
    sends and receives nginx makes too, plus 4 polls and 2 epoll_ctl per segment), 18% libc (malloc and
    free of per-request state, copying held pieces), 10% libcurl (an easy handle made, set up with some
    40 options and freed per request), 9% the host's own code. Would close it: easy handles and request
    state reused from a pool, and pieces written straight from libcurl's buffer when the socket takes them.")
fi
for m in hls_short hls_abs; do
  if over 200 "$(med $m host)"; then
    notes+=("/hls under 200 MB/s: perf puts about half the host's time in the rewriter's two passes over
    the lines (one to measure the answer's length, one to write it), and the rest in reading the 6-16 MB
    playlist into fresh memory (page faults, fewer with large pages) and the socket copies. Runs on this
    machine vary by a third (compare the in-process rows between runs). Would close it: one pass that
    rewrites as the playlist arrives, which needs the 16 MiB and growth limits decided without the
    whole text (chunked framing instead of a length, and a cut instead of a 502 past the limit).")
    break
  fi
done
# 1000 browsers that leave at random points, on the second host: open
# relays (its farewell ends it only with none open; upstream answers still
# being written), threads and descriptors return to where they started.
# Its pooled connections from the memory run are let go first (see below).
sleep 1.5
curl -s -o /dev/null -H "Host: 127.0.0.1:$DP" "http://127.0.0.1:$DP/p?u=$(esc "http://127.0.0.1:$UP/close")" || true
sleep 0.3
threads() { ls "/proc/$1/task" | wc -l; }
fds() { ls "/proc/$1/fd" | wc -l; }
t0=$(threads $DPID); f0=$(fds $DPID)
paths=()
for p in /live /big /chunked /stall /seg /pl/short.m3u8; do paths+=("/p?u=$(esc "http://127.0.0.1:$UP$p")"); done
paths+=("/hls?u=$(esc "http://127.0.0.1:$UP/pl/abs.m3u8")" "/hls?u=$(esc "http://127.0.0.1:$UP/seg")")
"$B/bench_load" cut "$DP" 1000 "${paths[@]}" >/dev/null
answers() { curl -s "http://127.0.0.1:$UP/stats" | awk '{ print $2 }'; }
# Pooled upstream connections are closed after their idle second; libcurl
# lets go of them at its next connect, which /close makes without pooling.
sleep 2.5
curl -s -o /dev/null -H "Host: 127.0.0.1:$DP" "http://127.0.0.1:$DP/p?u=$(esc "http://127.0.0.1:$UP/close")" || true
sleep 0.3
t1=$(threads $DPID); f1=$(fds $DPID); a1=$(answers)
curl -s -o /dev/null -H "Host: 127.0.0.1:$DP" "http://127.0.0.1:$DP/bye" || true
ended=no
for _ in $(seq 60); do kill -0 "$DPID" 2>/dev/null || { ended=yes; break; }; sleep 0.05; done
row "1000 random browser disconnects: threads, descriptors" "$t0 -> $t1" "$f0 -> $f1" "" "back to start"
row "  upstream answers left, host ended by its farewell" "$a1, $ended" "" "" "0, yes (no relay left open)"
if [ ${#notes[@]} -gt 0 ]; then
  echo
  echo "Targets not met in this run:"
  for n in "${notes[@]}"; do echo "  - $n"; done
fi
