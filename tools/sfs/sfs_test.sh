#!/usr/bin/env bash
# End-to-end check of the sfs tool: create, put, get, ls, rm and check on a plain, an encrypted and
# an appended container, and the one-line failures with exit status 1 (2 for a wrong command line).
set -u
SFS="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_error() {  # expect_error "description" command...
  local what="$1"; shift
  local err
  if err="$("$@" 2>&1 >/dev/null)"; then fail "$what: succeeded"; fi
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: more than one line on stderr"
}

head -c 300000 /dev/urandom > "$WORK/data"
"$SFS" create "$WORK/db" --mode compact || fail create
"$SFS" put "$WORK/db" big.bin < "$WORK/data" || fail put
printf 'x' | "$SFS" put "$WORK/db" small || fail put small
"$SFS" get "$WORK/db" BIG.BIN | cmp -s - "$WORK/data" || fail "get after put"
"$SFS" ls "$WORK/db" | grep -q '300000 big.bin' || fail ls
"$SFS" check "$WORK/db" || fail check
[ "$("$SFS" check "$WORK/db")" = "checked $WORK/db (header, free-space maps, directory, 2 files and 0 folders): OK" ] ||
  fail "check says what it checked: $("$SFS" check "$WORK/db")"
printf 'nested' | "$SFS" put "$WORK/db" 'a\b\c.txt' || fail "put nested"
"$SFS" ls "$WORK/db" | grep -q '^- 6 a\\b\\c.txt$' || fail "ls nested"
[ "$("$SFS" get "$WORK/db" 'a/b/c.txt')" = nested ] || fail "get nested"
"$SFS" rm "$WORK/db" small || fail rm
[ "$("$SFS" check "$WORK/db")" = "checked $WORK/db (header, free-space maps, directory, 2 files and 2 folders): OK" ] ||
  fail "check after rm: $("$SFS" check "$WORK/db")"
# After --, a name may begin with a dash.
printf 'd' | "$SFS" put "$WORK/db" -- -dash || fail "put a name that begins with -"
[ "$("$SFS" get "$WORK/db" -- -dash)" = d ] || fail "get a name that begins with -"
"$SFS" rm "$WORK/db" -- -dash || fail "rm a name that begins with -"
expect_error "missing name" "$SFS" get "$WORK/db" small
expect_error "rm missing" "$SFS" rm "$WORK/db" small

SFS_PASSWORD=secret "$SFS" create "$WORK/enc" || fail "create encrypted"
SFS_PASSWORD=secret "$SFS" put "$WORK/enc" d < "$WORK/data" || fail "put encrypted"
"$SFS" get "$WORK/enc" d --password secret | cmp -s - "$WORK/data" || fail "get encrypted"
expect_error "wrong password" "$SFS" get "$WORK/enc" d --password nope
expect_error "no password" "$SFS" ls "$WORK/enc"
err="$("$SFS" ls "$WORK/enc" 2>&1 </dev/null)"
[ "$err" = "sfs: $WORK/enc is encrypted: give the password (type it when asked, on a terminal, or set SFS_PASSWORD)" ] ||
  fail "no password message: $err"
"$SFS" ls "$WORK/enc" </dev/null >/dev/null 2>&1; [ $? -eq 1 ] || fail "no password: status 1"
"$SFS" ls "$WORK/enc" --mode >/dev/null 2>&1; [ $? -eq 2 ] || fail "a wrong command line: status 2"
if "$SFS" ls "$WORK/enc" --password secret 2>&1 | grep -q secret; then fail "password echoed"; fi

# Names and passwords are typed in UTF-8 and kept in the code page of the locale (1252 here).
export LC_ALL=C.UTF-8
printf 'u' | "$SFS" put "$WORK/db" 'Café €.txt' || fail "put UTF-8 name"
"$SFS" ls "$WORK/db" | grep -q '^- 1 Café €.txt$' || fail "ls UTF-8 name"
[ "$("$SFS" get "$WORK/db" 'CAFÉ €.TXT')" = u ] || fail "get UTF-8 name in other case"
expect_error "name outside the code page" "$SFS" put "$WORK/db" '中文.txt' < /dev/null
err="$("$SFS" put "$WORK/db" '中文.txt' < /dev/null 2>&1)"
[ "$err" = "sfs: the name holds '中', which code page 1252 cannot store" ] || fail "name message: $err"
err="$("$SFS" create "$WORK/pw" --password 'pass中' 2>&1)"
[ "$err" = "sfs: the password holds a character, which code page 1252 cannot store" ] || fail "password message: $err"
[ ! -e "$WORK/pw" ] || fail "created with a password it cannot store"
"$SFS" create "$WORK/pw" --password 'pässwörd' || fail "create with a UTF-8 password"
"$SFS" ls "$WORK/pw" --password 'pässwörd' >/dev/null || fail "open with a UTF-8 password"

# A name the container cannot hold whole (more than 259 bytes) is refused, saying the limit, and
# nothing is written: two long names that differ in their last byte are never one file.
long="$(printf 'n%.0s' $(seq 260))"
cp "$WORK/db" "$WORK/before"
for name in "${long}1" "${long}2" "dir\\${long}1"; do
  err="$(printf 'long' | "$SFS" put "$WORK/db" "$name" 2>&1)"; rc=$?
  [ $rc -eq 1 ] || fail "put of a ${#name}-byte name: status $rc"
  case "$err" in "sfs: the name "*" is too long: a container holds names of at most 259 bytes, and it takes 261 in code page 1252") ;;
    *) fail "long name message: $err" ;; esac
  expect_error "get of a long name" "$SFS" get "$WORK/db" "$name"
  expect_error "rm of a long name" "$SFS" rm "$WORK/db" "$name"
done
cmp -s "$WORK/db" "$WORK/before" || fail "a refused long name changed the container"
printf 'fits' | "$SFS" put "$WORK/db" "$(printf 'f%.0s' $(seq 259))" || fail "put of a 259-byte name"
[ "$("$SFS" get "$WORK/db" "$(printf 'f%.0s' $(seq 259))")" = fits ] || fail "get of a 259-byte name"
"$SFS" rm "$WORK/db" "$(printf 'f%.0s' $(seq 259))" || fail "rm of a 259-byte name"
# Under ja_JP, 130 × う and "A" are 261 bytes in code page 932: refused too, never cut in the middle
# of a character; 129 × う and "A" (259 bytes) are kept whole, and 表 (a trail byte of '\') is a name.
"$SFS" create "$WORK/ja" || fail "create ja"
u130="$(printf 'う%.0s' $(seq 130))"
err="$(printf 'x' | LC_ALL= LANG=ja_JP.UTF-8 "$SFS" put "$WORK/ja" "${u130}A" 2>&1)" && fail "put of a 261-byte Japanese name"
case "$err" in *"at most 259 bytes, and it takes 261 in code page 932") ;; *) fail "Japanese long name: $err" ;; esac
printf 'ja' | LC_ALL= LANG=ja_JP.UTF-8 "$SFS" put "$WORK/ja" "${u130#う}A" || fail "put of a 259-byte Japanese name"
printf 'hyo' | LC_ALL= LANG=ja_JP.UTF-8 "$SFS" put "$WORK/ja" '表\予.txt' || fail "put of 表\予.txt"
[ "$(LC_ALL= LANG=ja_JP.UTF-8 "$SFS" ls "$WORK/ja" | sort)" = "$(printf '%s\n' "- 2 ${u130#う}A" "d 0 表" "- 3 表\\予.txt" | sort)" ] ||
  fail "ls of the Japanese names: $(LC_ALL= LANG=ja_JP.UTF-8 "$SFS" ls "$WORK/ja")"
[ "$(LC_ALL= LANG=ja_JP.UTF-8 "$SFS" get "$WORK/ja" "${u130#う}A")" = ja ] || fail "get of the Japanese name"

cat "$SFS" "$WORK/db" > "$WORK/host"
"$SFS" get "$WORK/host" big.bin | cmp -s - "$WORK/data" || fail "get from appended"
"$SFS" check "$WORK/host" || fail "check appended"
expect_error "no container" "$SFS" ls "$SFS"

# create never replaces what is there: a show (executable), a text file, a container with files.
printf 'my notes\n' > "$WORK/notes.txt"
cp "$WORK/host" "$WORK/show"; chmod 755 "$WORK/show"
for f in "$WORK/show" "$WORK/notes.txt" "$WORK/db"; do
  cp -p "$f" "$WORK/before"
  err="$("$SFS" create "$f" 2>&1)"; rc=$?
  [ $rc -eq 1 ] || fail "create over $f: status $rc"
  [ "$err" = "sfs: $f exists: remove it first, or give --force" ] || fail "create over $f: $err"
  cmp -s "$f" "$WORK/before" || fail "create over $f changed it"
done
[ -x "$WORK/show" ] || fail "create over a show took its executable bit"
ln -s "$WORK/nowhere" "$WORK/link"
expect_error "create over a dangling link" "$SFS" create "$WORK/link"
[ ! -e "$WORK/nowhere" ] || fail "create followed a dangling link"
"$SFS" create "$WORK/notes.txt" --force || fail "create --force"
[ "$("$SFS" ls "$WORK/notes.txt")" = "" ] || fail "create --force: not an empty container"

# A damaged directory page: check (or the open) reports it.
cp "$WORK/db" "$WORK/bad"
printf '\377\377\377\377' | dd of="$WORK/bad" bs=1 seek=$((280 + 544 * 4 + 40)) conv=notrunc status=none
expect_error "damaged" "$SFS" check "$WORK/bad"
echo "sfs tool: all checks passed"
