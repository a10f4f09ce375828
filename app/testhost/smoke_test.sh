#!/usr/bin/env bash
# Smoke test of the loopback test host: it listens on 127.0.0.1 only, serves the embedded page
# with its policy and the bridge, runs a command with the key and the host's Origin, and
# refuses a wrong key, a missing key, a wrong Origin and a foreign Host header.
set -euo pipefail
host_bin=$1
work=$(mktemp -d /tmp/vantorel-testhost.XXXXXX)
"$host_bin" >"$work/out" 2>"$work/err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# wait_for <file> <text>: until the file holds the text; two minutes only stop a hung host.
wait_for() {
  for _ in $(seq 1 2400); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
for _ in $(seq 1 2400); do [ "$(wc -l <"$work/out")" -ge 1 ] && break; sleep 0.05; done
line=$(head -n1 "$work/out")
url=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["url"])' "$line")
key=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["key"])' "$line")
page=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["page"])' "$line")
qkey=${page#*key=}
fail() { echo "FAIL: $*"; exit 1; }

case "$url" in http://127.0.0.1:*) ;; *) fail "not on loopback: $url" ;; esac
port=${url##*:}
if ss -ltn 2>/dev/null | grep -q "0.0.0.0:$port\b"; then fail "listens beyond loopback"; fi
[ ${#key} = 20 ] || fail "key is not 20 characters"

# The page, with the policy and the bridge.
curl -sS -D "$work/h" -o "$work/page" "$page"
grep -qi '^Content-Security-Policy: default-src' "$work/h" || fail "no policy on the page"
grep -q '/__vantorel/bridge.js' "$work/page" || fail "no bridge in the page"
[ "$(curl -sS -o /dev/null -w '%{http_code}' "$url/no/such/route")" = 200 ] || fail "fallback to the page"

call() {  # call <origin> <key> <body>
  curl -sS -o "$work/body" -w '%{http_code}' -H "Origin: $1" -H "X-Vantorel-Key: $2" \
       -H 'Content-Type: application/json' --data "$3" "$url/__vantorel/invoke"
}
[ "$(call "$url" "$key" '{"cmd":"job_cancel","args":{"jobId":"x"}}')" = 200 ] || fail "call with key"
grep -qx '{"ok":true,"value":null}' "$work/body" || fail "reply: $(cat "$work/body")"
[ "$(call "$url" "$key" '{"cmd":"nope","args":{}}')" = 200 ] || fail "unknown command"
grep -q 'Command nope not found' "$work/body" || fail "unknown command text"
[ "$(call "$url" "$key" '{"cmd":"window|set_title","args":{}}')" = 200 ] || fail "acl call"
grep -q 'Command window|set_title not allowed by ACL' "$work/body" || fail "acl text"

# The key with its last character changed: to "x", or to "y" where it already is "x".
wrong_key=${key%?}x
[ "${key: -1}" != x ] || wrong_key=${key%?}y
[ "$wrong_key" != "$key" ] || fail "the wrong key equals the key"
[ "$(call "$url" "$wrong_key" '{"cmd":"job_cancel","args":{"jobId":"x"}}')" = 403 ] || fail "wrong key accepted"
[ "$(call "$url" "" '{"cmd":"job_cancel","args":{"jobId":"x"}}')" = 403 ] || fail "missing key accepted"
[ "$(call "http://evil.example" "$key" '{"cmd":"job_cancel","args":{"jobId":"x"}}')" = 403 ] || fail "wrong origin accepted"
[ "$(curl -sS -o /dev/null -w '%{http_code}' -H "X-Vantorel-Key: $key" -H 'Content-Type: application/json' \
      --data '{"cmd":"job_cancel","args":{}}' "$url/__vantorel/invoke")" = 403 ] || fail "missing origin accepted"
[ "$(curl -sS -o /dev/null -w '%{http_code}' -H "Host: evil.example:$port" "$url/")" = 403 ] || fail "foreign host accepted"
[ "$(curl -sS -o /dev/null -w '%{http_code}' "$url/__vantorel/events?key=${qkey%???}")" = 403 ] || fail "event stream with wrong key"
if grep -qF "$wrong_key" "$work/err" "$work/out"; then fail "the wrong key was written"; fi

# A menu item's "navigate" reaches the event stream, once the stream has said it is open.
curl -sS -N "$url/__vantorel/events?key=$qkey" >"$work/events" 2>/dev/null &
stream=$!
wait_for "$work/events" ': open' || fail "the event stream never opened"
curl -sS -o /dev/null -H "Origin: $url" -H "X-Vantorel-Key: $key" --data '{"id":"navigate:space"}' "$url/__vantorel/menu"
navigated=0
wait_for "$work/events" 'data: {"event":"navigate","payload":"space"}' && navigated=1
kill "$stream" 2>/dev/null || true
wait "$stream" 2>/dev/null || true
[ "$navigated" = 1 ] || fail "navigate event: $(cat "$work/events")"
# The folder-dialog seam: keyed and origin-checked; it answers the next open dialog once.
seam() {  # seam <origin> <key> <body>
  curl -sS -o /dev/null -w '%{http_code}' -H "Origin: $1" -H "X-Vantorel-Key: $2" \
       -H 'Content-Type: application/json' --data "$3" "$url/__vantorel/dialog"
}
[ "$(seam "$url" "$wrong_key" '{"paths":["/tmp"]}')" = 403 ] || fail "dialog seam with a wrong key"
[ "$(seam "http://evil.example" "$key" '{"paths":["/tmp"]}')" = 403 ] || fail "dialog seam with a wrong origin"
[ "$(seam "$url" "$key" '{"paths":[1]}')" = 400 ] || fail "dialog seam took a number"
[ "$(seam "$url" "$key" '{"paths":["/srv/Projects"]}')" = 200 ] || fail "dialog seam"
call "$url" "$key" '{"cmd":"dialog|open","args":{"directory":true,"multiple":false}}' >/dev/null
grep -qx '{"ok":true,"value":"/srv/Projects"}' "$work/body" || fail "dialog answer: $(cat "$work/body")"
call "$url" "$key" '{"cmd":"dialog|open","args":{"directory":true}}' >/dev/null
grep -qx '{"ok":true,"value":null}' "$work/body" || fail "second dialog answer: $(cat "$work/body")"
seam "$url" "$key" '{"paths":["/a","/b"]}' >/dev/null
call "$url" "$key" '{"cmd":"dialog|open","args":{"directory":true,"multiple":true}}' >/dev/null
grep -qx '{"ok":true,"value":\["/a","/b"\]}' "$work/body" || fail "several paths: $(cat "$work/body")"
echo "test host smoke test passed"
