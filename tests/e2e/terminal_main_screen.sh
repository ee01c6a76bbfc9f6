#!/usr/bin/env bash
# End to end through a real terminal: korvin in a detached tmux session of 80 x 25 on the demo
# tape. Checks the main screen's key captions and frames, the F7 panel, that keys with Alt, Shift
# or Ctrl do nothing there, that the file-name editor shows its cursor (on tmux's and on GNU
# screen's terminal description, where showing a hidden cursor takes cnorm), and that Esc then y
# ends the program with status 0 and the shell's terminal back as it was.
# Usage: terminal_main_screen.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
set -u

korvin=${1:?korvin binary}
source_dir=${2:?source directory}
tape="$source_dir/examples/demo.tzx"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

skip() { echo "SKIP: $*"; exit 77; }
command -v tmux >/dev/null || skip "tmux is not installed"
[ -x "$korvin" ] || skip "no korvin binary at $korvin"
[ -f "$tape" ] || skip "no demo tape at $tape"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-e2e.XXXXXX") || exit 1
socket="korvin-e2e-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    sleep 0.2 # the shell may still write its last files
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT

cat >"$work/tmux.conf" <<'EOF'
set -g default-terminal tmux-256color
set -g status off
set -g escape-time 0
EOF

TERM_IN_TMUX=tmux-256color
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

t() { tmux -L "$socket" "$@"; }
screen() { t capture-pane -p -t e2e; }
# Line n (1-based) of the pane.
line() { screen | sed -n "${1}p"; }
# Characters [from, from + count) of line n (1-based columns; the locale makes bash count
# characters, not bytes).
cells() {
    local text
    text=$(line "$1")
    printf '%s' "${text:$(($2 - 1)):$3}"
}
# Waits up to $2 seconds (default 10) for the text to appear on the screen.
wait_for() {
    local deadline=$((SECONDS + ${2:-10}))
    while [ $SECONDS -lt $deadline ]; do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    return 1
}
# Waits up to $2 seconds (default 10) for the text to leave the screen.
wait_gone() {
    local deadline=$((SECONDS + ${2:-10}))
    while [ $SECONDS -lt $deadline ]; do
        screen | grep -qF -- "$1" || return 0
        sleep 0.1
    done
    return 1
}
expect_cells() { # row column expected what
    local got
    got=$(cells "$1" "$2" "${#3}")
    [ "$got" = "$3" ] || fail "$4: row $1, column $2: expected '$3', got '$got'"
}
repeat() { local out="" i; for ((i = 0; i < $2; i++)); do out+="$1"; done; printf '%s' "$out"; }

cd "$work" || exit 1
t -f "$work/tmux.conf" new-session -d -s e2e -x 80 -y 25 \
    "env -i HOME=$work/home PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=$TERM_IN_TMUX PS1='e2e\$ ' bash --norc --noprofile" ||
    skip "tmux cannot start a session here"
wait_for 'e2e$' 5 || skip "the shell in tmux did not start"
# The quotes keep the typed command line from matching the status line it prints.
t send-keys -t e2e "cd '$work' && '$korvin' --tape-in '$tape'; echo \"korvin-exit-status\"=\$?" Enter

# The splash panel, then any key for the main screen.
deadline=$((SECONDS + 10))
while [ $SECONDS -lt $deadline ] && ! screen | grep -qE "Korvin V2.0|korvin-exit-status="; do
    sleep 0.1
done
if ! screen | grep -qF "Korvin V2.0"; then
    if screen | grep -q "korvin-exit-status="; then
        skip "the program does not show its screens yet"
    fi
    screen
    fail "no splash panel"
    exit 1
fi
wait_for "of Sincleir ZX SPECTRUM ." 2 || fail "splash panel without its second line"
t send-keys -t e2e Space
wait_for "F1-load from disk" 5 || { screen; fail "no main screen after the splash panel"; exit 1; }
sleep 0.2

check_main_screen() {
    local what=$1
    expect_cells 3 6 "ESC-Exit    F1-load from disk F2-save to disk F3-load from tape" "$what: key row 1"
    expect_cells 4 18 "F4-save to tape F5-delete F6-verivy ◄─┘ -selected file" "$what: key row 2"
    expect_cells 5 18 "F7-get info  F8-print directory" "$what: key row 3"
    expect_cells 11 9 "Type       Name file          Size          Start         End" "$what: list header"
    expect_cells 1 1 "▓▓▓╔$(repeat ═ 71)╗▓▓▓▓" "$what: top of the key menu frame"
    expect_cells 2 4 "║" "$what: key menu frame, left side"
    expect_cells 2 76 "║" "$what: key menu frame, right side"
    expect_cells 7 4 "╚$(repeat ═ 71)╝" "$what: bottom of the key menu frame"
    expect_cells 9 4 "╔$(repeat ═ 71)╗" "$what: top of the list frame"
    expect_cells 23 4 "╚$(repeat ═ 71)╝" "$what: bottom of the list frame"
    expect_cells 25 1 "$(repeat ▓ 80)" "$what: background row"
    screen | grep -q "< Free memory = [0-9]* >" || fail "$what: no free-memory line"
}
check_main_screen "main screen"

# F7: the information panel.
t send-keys -t e2e F7
if wait_for "INFORMATION OF FILE." 5; then
    for text in "Memory size    : " "Free memory    : " "Nambe file     : 0" "File's memory  : 0" \
        "Selected memory: 0" "Selected files : 0"; do
        screen | grep -qF -- "$text" || fail "F7 panel: no line '$text'"
    done
    memory=$(screen | sed -n 's/.*Memory size    : \([0-9]*\).*/\1/p')
    free=$(screen | sed -n 's/.*Free memory    : \([0-9]*\).*/\1/p')
    [ -n "$memory" ] && [ "$memory" = "$free" ] ||
        fail "F7 panel: with no blocks, memory size ($memory) and free memory ($free) differ"
else
    fail "F7 opens no information panel"
fi
t send-keys -t e2e Space
sleep 0.5
screen | grep -qF "INFORMATION OF FILE." && fail "the F7 panel did not close"
check_main_screen "main screen after F7"

# Keys with Alt, Shift or Ctrl are keys of their own, which the main screen ignores: Alt-y is no
# Esc and y, Shift-F7 and Ctrl-F7 no F7.
t send-keys -t e2e M-y S-F7 C-F7 M-F7 C-Down
sleep 0.5
if screen | grep -q "korvin-exit-status="; then
    fail "Alt-y ended the program"
    exit 1
fi
screen | grep -qF "QUIT  TO DOS ." && fail "Alt-y opened the quit question"
screen | grep -qF "INFORMATION OF FILE." && fail "a modified F7 opened the information panel"
check_main_screen "main screen after modified keys"

# The file-name editor shows the cursor right after the typed "AB" (given up to 5 seconds).
check_editor_cursor() {
    local x y typed flag deadline=$((SECONDS + 5))
    while :; do
        flag=$(t display -p -t e2e '#{cursor_flag}')
        x=$(t display -p -t e2e '#{cursor_x}')
        y=$(t display -p -t e2e '#{cursor_y}')
        typed=$(cells $((y + 1)) $((x - 1)) 2)
        [ "$flag" = 1 ] && [ "$typed" = AB ] && return 0
        [ $SECONDS -lt $deadline ] || break
        sleep 0.1
    done
    [ "$flag" = 1 ] || fail "$1: the cursor is hidden in the file-name editor"
    [ "$typed" = AB ] || fail "$1: the cursor (row $((y + 1)), column $((x + 1))) does not follow the typed name: '$typed'"
}

# F3 loads the demo tape; F2 then asks for a file name, with the cursor shown where it is typed.
t send-keys -t e2e F3
wait_for "Start tape , then press any key ." 5 || fail "F3 does not ask to start the tape"
t send-keys -t e2e Space
wait_for "HELLO" 10 || fail "no block loaded from the demo tape"
sleep 1
t send-keys -t e2e Escape
wait_for " Tape operation aborted" 10 || fail "Esc does not end the load"
t send-keys -t e2e Space
sleep 0.3
t send-keys -t e2e F2
if wait_for "Input   name    file :" 5; then
    t send-keys -t e2e -l AB
    check_editor_cursor "$TERM_IN_TMUX"
    # Esc leaves the file-name editor.
    t send-keys -t e2e Escape
    wait_gone "Input   name    file :" 5 || fail "Esc does not leave the file-name editor"
else
    fail "F2 does not ask for a file name"
fi

# Esc, then y: the program ends and the shell is back.
t send-keys -t e2e Escape
wait_for "QUIT  TO DOS ." 5 || fail "Esc opens no quit confirmation"
screen | grep -qF "Are you sure ?" || fail "the quit confirmation does not ask"
sleep 0.2
t send-keys -t e2e y
if wait_for "korvin-exit-status=" 10; then
    screen | grep -qF "korvin-exit-status=0" || fail "exit status: $(screen | grep korvin-exit-status)"
else
    screen
    fail "the program did not end after Esc, y"
fi
[ "$(t display -p -t e2e '#{alternate_on}')" = 0 ] || fail "the terminal is left in the alternate screen"
[ "$(t display -p -t e2e '#{cursor_flag}')" = 1 ] || fail "the cursor is left hidden"
t send-keys -t e2e "stty -a | tr ' ' '\\n' | grep -xE -- '-?(icanon|echo|isig)' | tr '\\n' ' '; echo" Enter
sleep 0.5
modes=$(screen | grep -E '^(-?(isig|icanon|echo) ?)+$' | tail -1)
for mode in icanon isig echo; do
    [[ " $modes " == *" $mode "* ]] || fail "terminal mode $mode not restored: '$modes'"
done

# The same editor on GNU screen's terminal description, reached by a key script from a pipe.
if infocmp screen >/dev/null 2>&1; then
    t send-keys -t e2e "clear; TERM=screen '$korvin' --tape-in '$tape' --keys <(echo 'Enter F3 Enter Esc@end Enter F2 \"AB\"'); echo \"korvin-screen-status\"=\$?" Enter
    if wait_for "Input   name    file :" 10; then
        check_editor_cursor screen
        t send-keys -t e2e Escape
        wait_gone "Input   name    file :" 5 || fail "screen: Esc does not leave the file-name editor"
        t send-keys -t e2e Escape
        wait_for "QUIT  TO DOS ." 5 || fail "screen: Esc opens no quit confirmation"
        sleep 0.2
        t send-keys -t e2e y
        wait_for "korvin-screen-status=0" 10 || fail "screen: the program did not end with status 0"
    else
        fail "screen: the key script does not reach the file-name editor"
    fi
fi

if [ $failures -ne 0 ]; then
    echo "--- screen at the end:"
    screen
    exit 1
fi
echo "PASS"
