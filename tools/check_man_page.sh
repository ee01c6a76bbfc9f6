#!/usr/bin/env bash
# The manual page reads clean: groff in its strictest warning mode, and man's own check where man
# is there. Usage: check_man_page.sh MAN_SOURCE (exit 77: skipped)
set -u
page=${1:?manual page}
command -v groff >/dev/null || { echo "SKIP: groff is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-man.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
sed 's|@KORVIN_VERSION@|0|; s|@KORVIN_DATADIR@|/usr/share/korvin|g' "$page" >"$work/korvin.1"
status=0
warnings=$(LC_ALL=C.UTF-8 groff -ww -man -z "$work/korvin.1" 2>&1)
[ -z "$warnings" ] || { echo "groff: $warnings"; status=1; }
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/korvin.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "man: $warnings"; status=1; }
fi
# Every option of --help is in the manual page.
if [ $# -ge 2 ]; then
    for option in $("$2" --help | grep -o '^  --[a-z-]*' | sort -u); do
        grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" "$page" || { echo "no $option"; status=1; }
    done
fi
[ $status -eq 0 ] && echo PASS
exit $status
