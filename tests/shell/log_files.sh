# A program with the log module writes its daily raw log: the directory
# (private directory + "/Logs", or /var/log/TovriHarbor for the superuser),
# the file name, the version line, the header notice and the event lines with
# their tab-separated fields, escaped field texts, and private modes.
. "$(dirname "$0")/lib.sh"

APP=$WORK/app
mkdir -p "$APP/config"
cp "$SRC"/config/*.yaml "$APP/config/"
chmod -R a+rX "$APP"
TODAY=$(date +%F)
export KAPPDIR=$APP

# Where the files go.
# (Without a test home: only the path is printed.)
expect_eq "$(env -u TOVRI_HOME "$TT" log dir Logs)" "/var/log/TovriHarbor" "superuser: the subdirectory is ignored"
expect_eq "$("$TT" log dir --logdir "$WORK/private" Logs)" "$WORK/private/Logs" "private directory set"

# Superuser with the private directory set: DIR/Logs/raw-DATE.log.
out=$("$TT" log module --logdir "$WORK/private" --set config_change_ts=1000 --set tev_utc=1300 \
  258 "$(printf 'tab\there')" -- 258 "$(printf 'caf\xc3\xa9 100%%')" -- 95002 local 2 "No such file" "/data/x")
LOG=$WORK/private/Logs/raw-$TODAY.log
expect_eq "$out" "$LOG" "log path"
[ -f "$LOG" ] || fail "no log file"
expect_eq "$(stat -c %a "$LOG")" "600" "log file mode"
expect_eq "$(stat -c %a "$WORK/private/Logs")" "700" "log directory mode"

# Version line: seconds, -1, the client version.
first=$(head -n1 "$LOG")
expect_eq "$(awk -F'\t' 'NR==1{print NF}' "$LOG")" "3" "fields of the version line"
awk -F'\t' 'NR==1 && $1 ~ /^[0-9]+$/ && $2 == "-1" && $3 == "6.0.1610" {ok=1} END{exit !ok}' "$LOG" \
  || fail "version line: $first"

# Every other line: the nine standard fields plus the event's extra fields.
awk -F'\t' 'NR>1 && NF != 9 + ($2==95002 ? 4 : 1) {print "line " NR ": " NF " fields: " $0; bad=1}
            NR>1 && ($1 !~ /^[0-9]+$/ || $8 !~ /^(low|medium|high)$/ || $9 !~ /^[01]$/) {print "line " NR ": " $0; bad=1}
            END{exit bad}' "$LOG" || fail "event line layout"
# The header notice right after the version line (not counting debug lines).
expect_eq "$(awk -F'\t' 'NR>1 && $2 != 0 {print $2 "|" $4 "|" $10; exit}' "$LOG")" "222|KSimpleLogger|300" "header notice"
# Tabs, non-ASCII bytes and "%" inside fields are escaped; the severity comes from the dictionary.
expect_eq "$(awk -F'\t' '$2==258 {print $8 "|" $10}' "$LOG")" "$(printf 'high|tab%%09here\nhigh|caf%%c3%%a9 100%%25')" "escaped fields"
expect_eq "$(awk -F'\t' '$2==95002 {print $3 "|" $6 "|" $7 "|" $8 "|" $10 "|" $11 "|" $12 "|" $13}' "$LOG")" \
  "test-tool|cmd_log.cpp|77|medium|local|2|No such file|/data/x" "notice variant"

# A second run on the same day appends: no second version line.
"$TT" log module --logdir "$WORK/private" 259 again >/dev/null
expect_eq "$(awk -F'\t' '$2=="-1"' "$LOG" | wc -l)" "1" "version lines after a restart"
expect_eq "$(tail -n1 "$LOG" | cut -f2,10)" "$(printf '259\tagain')" "appended line"

# An ordinary user: ~/.TovriHarbor/Logs, created with private modes.
chmod 755 "$WORK"
mkdir -p "$WORK/home"
chown nobody "$WORK/home"
UTT=$(user_tt)
out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env -u TOVRI_HOME HOME="$WORK/home" KAPPDIR="$APP" \
  "$UTT" log module 258 "as a user")
expect_eq "$out" "$WORK/home/.TovriHarbor/Logs/raw-$TODAY.log" "user log path"
expect_eq "$(stat -c '%U %a' "$out")" "nobody 600" "user log file"
expect_eq "$(stat -c '%a' "$WORK/home/.TovriHarbor/Logs")" "700" "user log directory"
expect_eq "$(awk -F'\t' '$2==258 {print $10}' "$out")" "as a user" "user log line"
echo ok
