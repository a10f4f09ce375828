#!/usr/bin/env bash
# The test host's command channel under hostile input: a record argument with a repeated
# member is refused as the decoder words it, arguments nested 100,000 levels deep are refused
# without harm to the host, and running out of descriptors only pauses it.
set -euo pipefail
host_bin=$1
work=$(mktemp -d /tmp/vantorel-channel.XXXXXX)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

start_host() {  # start_host [descriptor limit]
  if [ -n "${1:-}" ]; then
    (ulimit -n "$1"; exec "$host_bin") >"$work/out" 2>"$work/err" &
  else
    "$host_bin" >"$work/out" 2>"$work/err" &
  fi
  pid=$!
  # Two minutes only stop a hung host.
  for _ in $(seq 1 2400); do [ "$(wc -l <"$work/out")" -ge 1 ] && break; sleep 0.05; done
  line=$(head -n1 "$work/out")
  url=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["url"])' "$line")
  key=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["key"])' "$line")
}
stop_host() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; : >"$work/out"; }

call_file() {  # call_file <file with the body>: prints the reply
  curl -sS --max-time 20 -H "Origin: $url" -H "X-Vantorel-Key: $key" \
       -H 'Content-Type: application/json' --data-binary "@$1" "$url/__vantorel/invoke"
}
call() { printf '%s' "$1" >"$work/body"; call_file "$work/body"; }
expect_reply() {  # expect_reply <body> <expected reply>
  local got; got=$(call "$1")
  [ "$got" = "$2" ] || fail "for $1: expected $2, got $got"
}

start_host

echo "== a repeated member of a record argument"
expect_reply '{"cmd":"stale_scan","args":{"jobId":"j","options":{"months":3,"months":6}}}' \
  '{"ok":false,"value":"invalid args `options` for command `stale_scan`: duplicate field `months`"}'
# A repeated name the record does not know is ignored like any unknown member.
expect_reply '{"cmd":"stale_scan","args":{"jobId":"j","options":{"x":1,"x":2,"months":0}}}' \
  '{"ok":false,"value":{"kind":"invalid","message":"Pick at least one month"}}'

echo "== arguments nested 100,000 levels deep"
python3 - "$work" <<'PY'
import sys
work, n = sys.argv[1], 100_000
open(f"{work}/deep-array", "w").write(
    '{"cmd":"apps_uninstall","args":{"jobId":"j","request":' + "[" * n + "]" * n + "}}")
open(f"{work}/deep-object", "w").write(
    '{"cmd":"files_remove","args":{"jobId":"j","items":' + '{"a":' * n + "1" + "}" * n + "}}")
open(f"{work}/deep-args", "w").write('{"cmd":"job_cancel","args":[' + "[" * n + "]" * n + "]}")
PY
deep='arrays and objects nested deeper than 256 levels'
[ "$(call_file "$work/deep-array")" = "{\"ok\":false,\"value\":\"invalid args \`request\` for command \`apps_uninstall\`: $deep\"}" ] \
  || fail "deep array: $(call_file "$work/deep-array")"
[ "$(call_file "$work/deep-object")" = "{\"ok\":false,\"value\":\"invalid args \`items\` for command \`files_remove\`: $deep\"}" ] \
  || fail "deep object"
[ "$(call_file "$work/deep-args")" = "{\"ok\":false,\"value\":\"invalid args for command \`job_cancel\`: $deep\"}" ] \
  || fail "deep arguments: $(call_file "$work/deep-args")"
kill -0 "$pid" 2>/dev/null || fail "the host ended: $(cat "$work/err")"
expect_reply '{"cmd":"job_cancel","args":{"jobId":"x"}}' '{"ok":true,"value":null}'
stop_host

echo "== out of descriptors"
start_host 32
python3 - "$url" "$pid" 32 <<'PY'
import os, socket, sys, time
port = int(sys.argv[1].rsplit(":", 1)[1])
pid, limit = sys.argv[2], int(sys.argv[3])
# Far more connections than the host has descriptors; each holds its descriptor open while
# the host waits for a request that never comes. They are held until the host has used up
# every descriptor (two minutes only stop a hung run).
held = []
for _ in range(60):
    s = socket.socket()
    s.settimeout(120)
    s.connect(("127.0.0.1", port))
    held.append(s)
deadline = time.monotonic() + 120
while len(os.listdir(f"/proc/{pid}/fd")) < limit:
    if time.monotonic() > deadline:
        sys.exit("the host never used up its descriptors")
    time.sleep(0.05)
for s in held:
    s.close()
PY
kill -0 "$pid" 2>/dev/null || fail "the host ended when it ran out of descriptors: $(cat "$work/err")"
expect_reply '{"cmd":"job_cancel","args":{"jobId":"x"}}' '{"ok":true,"value":null}'
echo "test host channel test passed"
