#!/usr/bin/env bash
# The progress line as a person sees it: vorlex and unvorlex run in a real
# terminal (a tmux pane), with a large input.
#
#   tests/progress_line_terminal.sh VORLEX UNVORLEX
#
# Everything the programs write to the pane is recorded (tmux pipe-pane), so
# the line is seen even though it is erased at the end. Checked:
#   - on the terminal, both programs draw the line (name, MiB, percent);
#   - when they end, the line is gone from the screen, on success, on
#     failure and on Ctrl-C, and an error message starts at the beginning of
#     its line;
#   - with stderr redirected to a file inside the same terminal, the file
#     stays empty and nothing is drawn;
#   - the outputs are what they would be without it (status, bytes).
# Exits 77 (skipped) when tmux is missing.
set -euo pipefail

vorlex=$(realpath "$1")
unvorlex=$(realpath "$2")
command -v tmux > /dev/null || { echo "tmux not found: skipped"; exit 77; }

work=$(mktemp -d)
session="progress-$$"
socket="$work/tmux.socket"
tmux_() { tmux -S "$socket" "$@"; }
cleanup() {
    tmux_ kill-server 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    echo "--- screen:" >&2
    tmux_ capture-pane -p -t "$session" >&2 || true
    exit 1
}

# 96 MiB of varied bytes (text and machine code): its compressed form too is
# above the 32 MiB at which the line starts.
cd "$work"
: > big
while [ "$(stat -c %s big)" -lt $((96 << 20)) ]; do
    cat /usr/bin/* 2> /dev/null | head -c $((16 << 20)) >> big || true
    head -c $((8 << 20)) /usr/share/common-licenses/* >> big 2> /dev/null || true
done
truncate -s $((96 << 20)) big

tmux_ new-session -d -s "$session" -x 120 -y 30 -c "$work" "bash --norc --noprofile"
tmux_ pipe-pane -o -t "$session" "cat >> '$work/raw.log'"

# Runs a command line in the pane and waits for its "done N" line.
step=0
run() {
    step=$((step + 1))
    tmux_ send-keys -t "$session" "clear; $1; echo \"done $step \$?\"" Enter
    finish "$1"
}
# Waits for the "done N" line of the current step.
finish() {
    for _ in $(seq 1 5000); do
        if tmux_ capture-pane -p -t "$session" | grep -q "^done $step "; then
            status=$(tmux_ capture-pane -p -t "$session" | grep "^done $step " | tail -1 | cut -d' ' -f3)
            return 0
        fi
        sleep 0.1
    done
    fail "step $step did not finish: $1"
}
raw_since() { tail -c +$(($1 + 1)) "$work/raw.log" 2> /dev/null || true; }
raw_size() { stat -c %s "$work/raw.log" 2> /dev/null || echo 0; }

# vorlex: the line is drawn, then erased; status 1 as always.
before=$(raw_size)
run "'$vorlex' big big.vx"
[ "$status" = 1 ] || fail "vorlex ended with $status"
raw_since "$before" | grep -a -q "vorlex: big: .* MiB (.*%)" || fail "vorlex drew no progress line"
tmux_ capture-pane -p -t "$session" | grep -q "MiB" && fail "vorlex left its progress line on the screen"

# unvorlex: the same, and the bytes come back.
before=$(raw_size)
run "'$unvorlex' big.vx big.out"
[ "$status" = 0 ] || fail "unvorlex ended with $status"
raw_since "$before" | grep -a -q "unvorlex: big.vx: .* MiB (.*%)" || fail "unvorlex drew no progress line"
tmux_ capture-pane -p -t "$session" | grep -q "MiB" && fail "unvorlex left its progress line on the screen"
cmp -s big big.out || fail "unvorlex gave other bytes"

# Ctrl-C half-way: the line is erased too, the run ends by the signal (130
# in the shell) and leaves no output. The shell drops the rest of a command
# line whose program Ctrl-C ended, so the status is asked for afterwards. A
# run that ended before the key arrived leaves its output; it is tried again.
for attempt in 1 2 3; do
    rm -f cut.vx
    before=$(raw_size)
    step=$((step + 1))
    tmux_ send-keys -t "$session" "clear; '$vorlex' big cut.vx" Enter
    for _ in $(seq 1 600); do
        raw_since "$before" | grep -a -q "vorlex: big: .* MiB (.*%)" && break
        sleep 0.05
    done
    tmux_ send-keys -t "$session" C-c
    tmux_ send-keys -t "$session" "echo \"done $step \$?\"" Enter
    finish "vorlex interrupted with Ctrl-C"
    [ -e cut.vx ] || break
done
[ -e cut.vx ] && fail "vorlex ended before Ctrl-C could interrupt it, three times"
[ "$status" = 130 ] || fail "vorlex interrupted with Ctrl-C ended with $status"
tmux_ capture-pane -p -t "$session" | grep -q "MiB" && fail "Ctrl-C left the progress line on the screen"

# stderr to a file inside the terminal: nothing is drawn, the file is empty.
before=$(raw_size)
run "'$vorlex' big quiet.vx 2> vorlex.err; '$unvorlex' quiet.vx quiet.out 2> unvorlex.err"
[ "$status" = 0 ] || fail "the quiet runs failed"
[ -s vorlex.err ] && fail "vorlex wrote to a stderr that is a file"
[ -s unvorlex.err ] && fail "unvorlex wrote to a stderr that is a file"
raw_since "$before" | grep -a -q "MiB" && fail "a progress line reached the terminal with stderr on a file"
cmp -s big.vx quiet.vx || fail "vorlex wrote other bytes"

# A failure half-way: the line is erased and the message starts its own line.
python3 - "$work/big.vx" "$work/bad.vx" << 'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
offset, records = 12, []
while True:
    size = data[offset] | data[offset + 1] << 8
    records.append(offset + size)  # the continuation byte
    offset += size + 1
    if offset >= len(data) - 7:
        break
data[records[len(records) // 2]] = 7
open(sys.argv[2], "wb").write(data)
EOF
run "'$unvorlex' bad.vx bad.out"
[ "$status" = 1 ] || fail "unvorlex on a damaged file ended with $status"
screen=$(tmux_ capture-pane -p -t "$session")
echo "$screen" | grep -q "^unvorlex: bad.vx: offset [0-9]*: continuation byte 0x07 is neither 0 nor 1$" ||
    fail "the error message does not stand on its own line"
echo "$screen" | grep -q "MiB" && fail "the progress line stayed after the failure"
[ -e bad.out ] && fail "a failed run left an output"

echo "progress line: ok"
