#!/usr/bin/env bash
# Demo: the console supervising two dozen simulated controllers on loopback, in a data folder of its
# own that is kept between runs (the list and its edits, imports, alert settings, acknowledgements,
# the event workbooks). Some sites report faults, one never answers, one answers late, one loses
# replies, and a few change state now and then.
# Usage: scripts/demo.sh BUILD_DIR [--fresh] [console arguments...]
#   --fresh  throws the kept folder away and starts anew.
# The folder: ORVEN_DEMO_DIR, else ${XDG_DATA_HOME:-~/.local/share}/OrvenManager-demo.
set -euo pipefail
build=$1
shift
fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi
bin="$build/bin"
work=${ORVEN_DEMO_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/OrvenManager-demo}
if [ $fresh -eq 1 ] && [ -d "$work" ]; then
  # Only a folder this script made is removed (a mistyped ORVEN_DEMO_DIR is left alone).
  if [ ! -f "$work/.orven-demo" ]; then
    echo "$work is no demo folder (it has no .orven-demo mark): not removed." >&2
    exit 1
  fi
  rm -rf "$work"
fi
mkdir -p "$work"
touch "$work/.orven-demo"
# The simulator's pipe and output belong to this run only.
run=$(mktemp -d "${TMPDIR:-/tmp}/orven-demo-run.XXXXXX")

cleanup() {
  [ -n "${changer:-}" ] && kill "$changer" 2>/dev/null || true
  [ -n "${keeper:-}" ] && kill "$keeper" 2>/dev/null || true
  [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

# The list: 2 tabs, 5 groups, 24 sites; the last site has no controller behind it.
names=("강당" "세미나실" "회의실" "강의실 101" "강의실 102" "강의실 103" "강의실 201" "강의실 202"
       "강의실 203" "전산실" "도서관" "시청각실" "무대" "체육관 A" "체육관 B" "식당" "로비"
       "Lab 1" "Lab 2" "Studio" "Hall" "Room A" "Room B" "창고 (연결 안 됨)")
groups=("1층" "2층" "3층" "체육관" "Annex")
write_list() {
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<root>'
  i=0
  for tab in 0 1; do
    if [ $tab -eq 0 ]; then echo '  <model id="ORVENX" name="본관">'; gs="0 1 2"; else echo '  <model id="ORVENX" name="별관">'; gs="3 4"; fi
    for g in $gs; do
      echo "    <group name=\"${groups[$g]}\">"
      for _ in 1 2 3 4 5; do
        [ $i -ge 24 ] && break
        # The last site points at the discard port, where no controller answers.
        p=$((port + i)); [ $i -eq 23 ] && p=9
        echo "      <site name=\"${names[$i]}\" addr=\"127.0.0.1:$p\" link=\"\" desc=\"Site $((i + 1)) on port $p\\r\\nhttps://example.com/sites/$((i + 1))\"/>"
        i=$((i + 1))
      done
      echo '    </group>'
    done
    echo '  </model>'
  done
  echo '</root>'
} > "$work/demo.xml"
}

# The settings are written once: what the operator changes later (alerts, options, another list)
# is kept.
mkdir -p "$work/xdg/OrvenManager" "$work/log"
if [ ! -f "$work/xdg/OrvenManager/OrvenManager.ini" ]; then
cat > "$work/xdg/OrvenManager/OrvenManager.ini" <<INI
[DEFAULT]
OPENFILE=$work/demo.xml
[LOG]
USED=1
PATH=$work/log
[ERROR]
PAD=1
PROJ=1
AMP=1
INI
fi

# The kept list points at the simulator's ports of its last run: they are taken again when free;
# when not, the list's demo addresses move to the new range, and the operator's own sites stay.
moveports() {
  local from=$1 to=$2 i args=()
  for ((i = 0; i < 23; i++)); do
    args+=(-e "s/\"127\.0\.0\.1:$((from + i))\"/\"127.0.0.1:$((to + i))\"/g")
  done
  sed -i "${args[@]}" "$work/demo.xml"
}
last=$(cat "$work/port" 2>/dev/null || true)

mkfifo "$run/sim.in"
sleep 100000 > "$run/sim.in" &
keeper=$!
# The simulator ends at once when a port of its range is taken (another simulator, say): another
# range is tried, and the demo says so rather than show a console that connects to nothing.
for attempt in 1 2 3 4 5 6 7 8; do
  # Below the ephemeral range (32768 and up), where other programs' sockets land by themselves.
  if [ $attempt -eq 1 ] && [ -n "$last" ]; then port=$last; else port=$((20000 + RANDOM % 10000)); fi
  "$bin/orven_sim" --count 23 --base-port "$port" --quiet < "$run/sim.in" > "$run/sim.out" 2>&1 &
  sim=$!
  sleep 0.5
  kill -0 "$sim" 2>/dev/null && break
  sim=
done
if [ -z "$sim" ]; then
  echo "The controller simulator did not start:" >&2
  cat "$run/sim.out" >&2
  exit 1
fi
if [ ! -f "$work/demo.xml" ]; then
  write_list
elif [ -n "$last" ] && [ "$last" != "$port" ]; then
  moveports "$last" "$port"
fi
echo "$port" > "$work/port"
send() { echo "$*" > "$run/sim.in"; }
send "status all 0 0x07 0x11 0x0A"
send "status 3 0 0 0 0"
send "status 4 0 0x01 0 0"
send "fault 1 0x04"
send "fault 9 0x02"
send "fault 16 0x01"
# One controller answers late and one loses every third reply: their links read as degraded after
# half a minute or so (Link Health column, the "Degraded" filter).
send "slow 14 700"
send "lossy 18 3"

# Now and then a site changes: power, motors, a fault that comes and goes, a link that drops.
(
  n=0
  while kill -0 "$sim" 2>/dev/null; do
    sleep 7
    case $((n % 6)) in
      0) send "status 5 0 0x00 0x00 0" ;;
      1) send "status 5 0 0x07 0x12 0x05" ;;
      2) send "fault 12 0x04" ;;
      3) send "clear 12 0x04"; send "silent 20 on" ;;
      4) send "silent 20 off" ;;
      5) send "status 7 0 0x03 0x21 0x09" ;;
    esac
    n=$((n + 1))
  done
) &
changer=$!

echo "Demo data folder: $work (kept between runs; scripts/demo.sh BUILD_DIR --fresh starts anew)"
echo "  list: $work/demo.xml, settings: $work/xdg/OrvenManager, event workbooks: $work/log"
# Its own configuration folder too: a start rewrites or removes the session's start-up entry there.
XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/config" "$bin/OrvenManager" "$@"
