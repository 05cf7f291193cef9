#!/bin/sh
# The pictures of screens.md, taken on a simulated phone of the host build
# (BIN: another build's bin directory). Run it as root in a network
# namespace of its own: unshare -n sh docs/hostprobe/screens.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
bin=${BIN:-$here/../../build/host/bin}
export PATH=$bin:$PATH
OUT=$here
D=$(mktemp -d); trap 'rm -rf $D' EXIT
# The colour check's question (command 2/32), waiting for the operator.
devsim init $D >/dev/null
printf 'service engservice /system/bin/engservice\nservice hostprobe /system/bin/hostprobe\n    disabled\n' > $D/init.rc
devsim boot --root $D
devsim run --root $D setprop ctl.start hostprobe
until devsim run --root $D logcat -d | grep -q "hostprobe connected"; do sleep 0.2; done
until devsim run --root $D logcat -d | grep -q "test_Init --"; do sleep 0.2; done
devsim hprobe --root $D 2 20 > /dev/null &
until devsim run --root $D logcat -d | grep -q "key capture on"; do sleep 0.2; done
devsim screenshot --root $D $OUT/lcd-colour-question.png
devsim key --root $D 114
wait
devsim shutdown --root $D

# The key-backlight page: the page, its closing line, the operator's pass.
rm -rf $D/*; devsim init $D >/dev/null
devsim run --root $D $bin/hostprobe_pages key-backlight > /dev/null 2>/dev/null &
until [ "$(devsim screen --root $D flips | wc -l)" -ge 3 ]; do sleep 0.2; done
sleep 0.3
devsim key --root $D 114
wait
devsim screenshot --root $D $OUT/key-backlight-verdict.png

# The touch panel's border walk, half way, and its result page.
rm -rf $D/*; devsim init $D >/dev/null
devsim run --root $D $bin/hostprobe_pages tp-walk > /dev/null 2>/dev/null &
until devsim run --root $D logcat -d | grep -q "TP-=-name is focaltech_ts"; do sleep 0.2; done
devsim swipe --root $D 20 10 20 1270 40
devsim swipe --root $D 150 20 570 20 40
devsim swipe --root $D 700 10 700 700 20
until devsim run --root $D logcat -d | grep -q "mmitestdlv 70[01]-700"; do sleep 0.2; done
sleep 0.3
devsim screenshot --root $D $OUT/touch-panel-walk.png
devsim key --root $D 116
wait
devsim screenshot --root $D $OUT/touch-panel-result.png
