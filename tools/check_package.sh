#!/usr/bin/env bash
# Builds the Debian package with CPack and lists it: the files, and dependencies on the libraries
# the executable links. Usage: check_package.sh BUILD_DIR (exit 77: skipped)
set -u
build=${1:?build directory}
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || { echo "SKIP: dpkg-shlibdeps (dpkg-dev) is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
deb=$(ls "$work"/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no .deb"; cat "$work/cpack.log"; exit 1; }
echo "$(basename "$deb"):"
dpkg-deb -c "$deb" | tee "$work/contents"
dpkg-deb -f "$deb" Package Version Architecture Depends | tee "$work/fields"
status=0
for f in ./usr/bin/korvin ./usr/share/man/man1/korvin.1 ./usr/share/korvin/demo.tzx \
         ./usr/share/korvin/digitise.keys; do
    grep -q " $f\$" "$work/contents" || { echo "FAIL: $f is not in the package"; status=1; }
done
# Debian's machine-readable copyright file, for the licence the program is under.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/korvin/copyright 2>/dev/null)
if [ -z "$copyright" ]; then
    echo "FAIL: ./usr/share/doc/korvin/copyright is not in the package"; status=1
else
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" ||
        { echo "FAIL: the copyright file is not in Debian's copyright format 1.0"; status=1; }
    grep -qx 'License: GPL-2+' <<<"$copyright" && grep -q 'any later version' <<<"$copyright" ||
        { echo "FAIL: the copyright file does not give GPL-2.0-or-later"; status=1; }
    grep -qF '/usr/share/common-licenses/GPL-2' <<<"$copyright" ||
        { echo "FAIL: the copyright file does not point to /usr/share/common-licenses/GPL-2"; status=1; }
fi
for lib in libsndfile1 libspectrum8 libncursesw6 libc6; do
    grep -q "^Depends:.*$lib" "$work/fields" || { echo "FAIL: no dependency on $lib"; status=1; }
done
grep -q "/usr/share/korvin/digitise.keys" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/korvin.1) ||
    { echo "FAIL: the packaged manual page does not name /usr/share/korvin"; status=1; }
[ $status -eq 0 ] && echo PASS
exit $status
