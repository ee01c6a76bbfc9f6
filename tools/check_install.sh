#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed korvin on the installed demo tape with an
# installed example job. Usage: check_install.sh BUILD_DIR
set -u
build=${1:?build directory}
work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    exit 1
}
status=0
fail() { echo "FAIL: $*"; status=1; }
for f in bin/korvin share/man/man1/korvin.1 share/korvin/demo.tzx share/korvin/digitise.keys \
         share/korvin/directory.keys share/korvin/verify.keys share/korvin/README.md \
         share/doc/korvin/copyright; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
grep -q "$prefix/share/korvin/digitise.keys" "$prefix/share/man/man1/korvin.1" ||
    fail "the manual page does not name the installed examples"
cd "$work" || exit 1
"$prefix/bin/korvin" --headless --fast --tape-in "$prefix/share/korvin/demo.tzx" \
    --printer directory.txt --keys "$prefix/share/korvin/directory.keys" 2>run.err ||
    fail "the installed korvin ended with status $?: $(cat run.err)"
[ "$(grep -c '^[0-9] *: ' directory.txt 2>/dev/null)" = 4 ] || fail "no directory of 4 blocks"
"$prefix/bin/korvin" --headless --fast --tape-in "$prefix/share/korvin/demo.tzx" \
    --tape-out copy.tap --keys "$prefix/share/korvin/digitise.keys" 2>run.err ||
    fail "digitise: status $?: $(cat run.err)"
[ -s copy.tap ] || fail "digitise wrote no TAP file"
[ $status -eq 0 ] && echo PASS
exit $status
