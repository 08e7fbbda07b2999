#!/bin/bash
# Answers of a hostile server against the Tev client and its transport:
# JSON nested 100,000 levels deep (the decoder, "LoadConfig" and
# "RegisterClient" refuse it as an answer without "status" instead of
# overflowing the stack), an answer beyond the transport's cap (the call
# fails with 2106, "Answer too large"), and passwords holding "/", "?", "#"
# and "@" in the address of test-tool http (neither its output nor its
# progress lines show them).
. "$(dirname "$0")/lib.sh"
command -v jq >/dev/null || skip "no jq"
use_app_dir
start_tev_server
ENC=$("$TT" config encode system_key 'k+hostile/key=')
ID=(--set system_id=S1 --set "system_key=$ENC")

# published_pairs: the pairs printed under the last "published" line.
published_pairs() { sed -n '/^published/,$p' "$WORK/out" | tail -n +2 | sort | tr '\n' ' '; }

# ---- nesting ----
python3 -c 'print("[" * 100000)' >"$TEV_DIR/arrays.json"
python3 -c 'print("{\"a\":" * 100000)' >"$TEV_DIR/objects.json"
python3 -c 'print("{\"status\":\"0\",\"x\":" + "[" * 300 + "]" * 300 + "}")' >"$TEV_DIR/member.json"
for body in arrays objects member; do
  rc=0
  "$TT" tev decode "$TEV_DIR/$body.json" >"$WORK/decoded" 2>&1 || rc=$?
  expect_eq "$rc" 0 "tev decode of deep $body: exit status"
  expect --show "$WORK/decoded" "tev decode of deep $body: no status" ! grep -q '^status=' "$WORK/decoded"

  tev_script cmd/config/info_v3 "{\"body_file\": \"$body.json\", \"once\": true}"
  tev_call LoadConfig "${ID[@]}"
  expect_eq "$(published_pairs)" "code=0 status=5000 " "ConfigLoaded of deep $body"
done
tev_script cmd/register/system_v3 '{"body_file": "objects.json", "once": true}'
tev_call RegisterClient user=someone pass=Reg-Pw-8830 system_name=box
expect_eq "$(published_pairs)" "code=0 status=5000 " "Registration of deep objects"

# ---- size ----
# One byte beyond the cap, announced (the double sends a Content-Length).
head -c $((8 * 1024 * 1024 + 1)) /dev/zero | tr '\0' x >"$TEV_DIR/big"
tev_script cmd/config/info_v3 '{"body_file": "big", "once": true}'
tev_call LoadConfig "${ID[@]}"
expect_eq "$(published_pairs)" "code=2106 status=5000 " "ConfigLoaded of an answer beyond the cap"
out_has "event 2106 eng: zuravazid_status | 2106 | https://127.0.0.1:$TEV_PORT/cmd/config/info_v3?system_id=S1&auth_key=XXXXX"
tev_script cmd/config/info_v3 '{"body_file": "big", "once": true}'
"$TT" http get "${TEV_URL}cmd/config/info_v3" >"$WORK/http" 2>&1 || fail "test-tool http: $(cat "$WORK/http")"
expect --show "$WORK/http" "test-tool http of the big answer: 2106" grep -q '^status=2106 text="Answer too large" ' \
  "$WORK/http"

# ---- passwords in the address ----
TEV_NAME=plain start_tev_server plain
for password in 'pa/ss' 'pa?ss' 'pa#ss' 'p@ss/w?r#d' '/?#@'; do
  rm -f "$TOVRI_HOME/filedmessages"
  "$TT" http get "http://user:$password@127.0.0.1:$TEV_PORT/cmd/x" --timeout 10 >"$WORK/http" 2>&1 ||
    fail "test-tool http with password $password: $(cat "$WORK/http")"
  [ -s "$TOVRI_HOME/filedmessages" ] || fail "no progress lines for password $password"
  cat "$TOVRI_HOME/filedmessages" >>"$WORK/http"
  expect --show "$WORK/http" "password $password not shown" ! grep -qF -- "user:$password" "$WORK/http"
  expect --show "$WORK/http" "password $password: no user information shown" ! grep -qF -- "user:" "$WORK/http"
done
echo "tev hostile answers: ok"
