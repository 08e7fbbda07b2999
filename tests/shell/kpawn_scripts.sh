# The script handlers through test-tool kpawn, the child (standins/say.py)
# writing 7 bytes at a time:
#   - "generic", label pre.sh: a standard-output line becomes notice 257 with
#     the URL password and the single-quoted -trustpass value masked, a
#     standard-error line notice 224001, an empty line nothing; the raw log
#     shows pre.sh as source file and no password;
#   - "artifactscript" with level v: each line a debug line "ArtifactScript
#     stdout (...)" in the raw log, the URL's credentials gone;
#   - "vmdisk": the tool's error lines are notices 255001 up to a Java
#     exception, not after it.
. "$(dirname "$0")/lib.sh"

use_app_dir
SAY=(python3 "$SRC/tests/shell/standins/say.py")
raw_log() { cat "$1"/Logs/raw-*.log; }

# ---- generic ----
printf "copy https://u:S3cr@h/p -trustpass 'x y'\n\n" >"$WORK/out"
printf 'boom\n' >"$WORK/err"
got=$("$TT" kpawn --handler generic --label pre.sh --logdir "$WORK/generic" -- "${SAY[@]}" "$WORK/out" "$WORK/err" --chunk 7)
events=$(grep '^EVENT' <<<"$got" || true)
expect_eq "$(grep -c '^EVENT 257 ' <<<"$events")" 1 "generic: one notice 257"
line257=$(grep '^EVENT 257 ' <<<"$events")
[[ "$line257" == *XXX* ]] || fail "generic: notice 257 not masked: $line257"
[[ "$line257" != *S3cr* && "$line257" != *"x y"* ]] || fail "generic: a secret in notice 257: $line257"
expect_eq "$(grep '^EVENT 224001' <<<"$events")" "EVENT 224001 boom" "generic: notice 224001"
expect_eq "$(wc -l <<<"$events")" 2 "generic: the empty line raises nothing"
expect_eq "$(raw_log "$WORK/generic" | awk -F'\t' '$2 == 257 || $2 == 224001 { print $2, $6, $7 }' | sort)" \
  "224001 pre.sh 0
257 pre.sh 0" "generic: source file and line in the raw log"
! grep -rq -e S3cr -e "x y" "$WORK/generic" || fail "generic: a secret reached the logs"

# ---- artifactscript ----
printf 'upload https://bob:Pw-77@store/logs\n' >"$WORK/out"
"$TT" kpawn --handler artifactscript --debug v --logdir "$WORK/artifact" -- "${SAY[@]}" "$WORK/out" - --chunk 7 \
  >"$WORK/artifact.out"
expect_eq "$(raw_log "$WORK/artifact" | awk -F'\t' '$4 == "ArtifactScriptHandler" { print $2, $9, $10 }')" \
  "0 1 ArtifactScript stdout (upload https://store/logs)" "artifactscript: the debug line"
! grep -rq "Pw-77" "$WORK/artifact" || fail "artifactscript: the password reached the log"

# ---- vmdisk ----
printf 'first problem\nsecond problem\njava.lang.IllegalStateException: bad\nthird problem\n' >"$WORK/err"
got=$("$TT" kpawn --handler vmdisk -- "${SAY[@]}" - "$WORK/err" --chunk 7)
expect_eq "$(grep '^EVENT' <<<"$got")" "EVENT 255001 first problem
EVENT 255001 second problem" "vmdisk: notices up to the exception"
echo ok
