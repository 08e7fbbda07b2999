# The command-line masking as the daemon and the engine apply it to the
# lines they log, through test-tool mask: a URL's password holding "/", "?",
# "#", "@" or ":", written as it is or percent-escaped, bare or in a quoted
# value (with a blank, a tab or a quote inside), and with a web scheme short
# of its slashes, is masked whole; the rest of the line stays as written.
# A tab is a byte of a bare value, as the command-line scanner reads it: it
# used to end the URL, and the rest of the password was shown.
. "$(dirname "$0")/lib.sh"

# WORD (one argument of test-tool mask; <TAB> for a tab) | the masked line
while IFS='|' read -r word masked; do
  word=${word//<TAB>/$'\t'}
  line=$("$TT" mask TovriHarbor_Sync --master=/m "$word" --verbose)
  expect_eq "$line" "TovriHarbor_Sync --master=/m $masked --verbose" "masked: $word"
  expect "no piece of the password: $word" ! grep -Eq 'Pw[0-9]+(front|back)' <<<"$line"
done <<'TABLE'
--slave=http://u:Pw1front/Pw1back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw2front?Pw2back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw3front#Pw3back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw4front@Pw4back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw5front:Pw5back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw6front%2FPw6back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw7front%3FPw7back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw8front%23Pw8back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw9front%40Pw9back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw10front%3APw10back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=https://u:Pw11front/?#@:Pw11back@dav.example/x@y/|--slave=https://u:XXX@y/
--slave="http://u:Pw12front Pw12back@127.0.0.1:1/x/"|--slave="http://u:XXX@127.0.0.1:1/x/"
--slave="http://u:Pw13front"Pw13back@127.0.0.1:1/x/"|--slave="http://u:XXX@127.0.0.1:1/x/"
--slave=http:/u:Pw14front/Pw14back@127.0.0.1:1/x/|--slave=http:/u:XXX@127.0.0.1:1/x/
--slave=HTTPS//u:Pw15front/Pw15back@127.0.0.1:1/x/|--slave=HTTPS//u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw16front<TAB>Pw16back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave=http://u:Pw17front<TAB>/<TAB>@Pw17back@127.0.0.1:1/x/|--slave=http://u:XXX@127.0.0.1:1/x/
--slave="http://u:Pw18front<TAB> Pw18back@127.0.0.1:1/x/"|--slave="http://u:XXX@127.0.0.1:1/x/"
--slave='http://u:Pw19front Pw19back@127.0.0.1:1/x/'|--slave='http://u:XXX@127.0.0.1:1/x/'
TABLE
