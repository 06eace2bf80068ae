#!/usr/bin/env bash
# Builds the Debian packages from a configured and built tree and checks each: its file list
# and control fields (dpkg-deb -I/-c), stripped binaries with an $ORIGIN run path, and lintian
# when it is installed. Usage: scripts/check-packages.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check-packages.sh BUILD_DIR}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)

failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The library folder: usr/lib, or its multiarch folder in a tree configured for /usr.
libdir='usr/lib(/[a-z0-9_]+-linux-gnu[a-z]*)?'
deb() { ls "$out"/"$1"_*.deb 2>/dev/null | head -1; }
files() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./||'; }
field() { dpkg-deb -f "$1" "$2"; }

# package: files it must hold (regular expressions, one per line)
declare -A must=(
  [libjls1]="$libdir/libjls\.so\.1$
$libdir/libjls\.so\.1\.[0-9.]*$
usr/share/doc/libjls1/copyright$
usr/share/doc/libjls1/changelog\.Debian\.gz$"
  [libjls-dev]="usr/include/jls/jls\.h$
usr/include/jls/jls\.hpp$
usr/include/jls/jls_version\.h$
$libdir/libjls\.so$
$libdir/libjls\.a$
$libdir/cmake/jls/jlsConfig\.cmake$
$libdir/pkgconfig/jls\.pc$
usr/share/doc/libjls-dev/copyright$"
  [jls-tools]="usr/bin/jls$
usr/share/man/man1/jls\.1\.gz$
usr/share/bash-completion/completions/jls$
usr/share/doc/jls-tools/copyright$"
  [jlsview]="usr/bin/jlsview$
usr/share/applications/jlsview\.desktop$
usr/share/icons/hicolor/scalable/apps/jlsview\.svg$
usr/share/mime/packages/jls\.xml$
usr/share/doc/jlsview/copyright$"
  [python3-jls]="usr/lib/python3/dist-packages/jls/__init__\.py$
usr/lib/python3/dist-packages/jls/_jls\..*\.so$
usr/share/doc/python3-jls/copyright$"
)
# package: files it must not hold
declare -A must_not=(
  [libjls1]="usr/include/|\.a$|libjls\.so$|usr/bin/"
  [libjls-dev]="libjls\.so\.1|usr/bin/"
  [jls-tools]="usr/lib/|usr/include/|jlsview"
  [jlsview]="usr/lib/|usr/include/|usr/bin/jls$"
  [python3-jls]="usr/include/|usr/bin/|libjls\.so"
)
# package: Depends must match each (extended regular expressions)
declare -A depends=(
  [libjls1]="libc6"
  [libjls-dev]="libjls1 \(= "
  [jls-tools]="libjls1 \(= "
  [jlsview]="libjls1 \(= libqt6|qt6"
  [python3-jls]="libjls1 \(= python3 \(>= python3-numpy"
)

for package in libjls1 libjls-dev jls-tools jlsview python3-jls; do
  file=$(deb "$package")
  if [ -z "$file" ]; then
    # The viewer and the module are optional parts of a build.
    case $package in jlsview|python3-jls) echo "$package: not built"; continue ;; esac
    fail "$package: no package"; continue
  fi
  list=$(files "$file")
  while read -r pattern; do
    grep -Eq "$pattern" <<<"$list" || fail "$package: nothing matches $pattern"
  done <<<"${must[$package]}"
  if grep -Eq "${must_not[$package]}" <<<"$list"; then
    fail "$package holds $(grep -E "${must_not[$package]}" <<<"$list" | head -3 | tr '\n' ' ')"
  fi
  for dependency in ${depends[$package]}; do
    field "$file" Depends | grep -Eq "$dependency" || fail "$package: Depends lacks $dependency: $(field "$file" Depends)"
  done
  # Binaries stripped, and programs finding libjls from wherever the prefix lies.
  tree=$out/tree-$package
  mkdir -p "$tree" && dpkg-deb -x "$file" "$tree"
  while read -r elf; do
    readelf -S "$elf" | grep -Eq '\.symtab|\.debug_' && fail "$package: ${elf#$tree/} is not stripped"
    if [[ $elf == */usr/bin/* ]]; then
      readelf -d "$elf" | grep -Eq 'R(UN)?PATH.*\$ORIGIN/\.\./lib' || fail "$package: ${elf#$tree/} has no \$ORIGIN run path"
    fi
  done < <(find "$tree" -type f \( -name '*.so*' -o -path '*/usr/bin/*' \) -exec sh -c 'head -c4 "$1" | grep -q ELF' _ {} \; -print)
  echo "$package: $(wc -l <<<"$list") entries, Depends: $(field "$file" Depends)"
done

libpackage=$(deb libjls1)
control=$(mktemp -d -p "$out")
dpkg-deb -e "$libpackage" "$control"
grep -q "^libjls 1 libjls1" "$control/shlibs" 2>/dev/null || fail "libjls1: no shlibs entry"
grep -q "ldconfig" "$control/triggers" 2>/dev/null || fail "libjls1: no ldconfig trigger"
suggests=$(field "$(deb python3-jls)" Suggests 2>/dev/null || true)
[ -z "$(deb python3-jls)" ] || grep -q "python3-pydicom" <<<"$suggests" || fail "python3-jls: Suggests lacks pydicom"

if command -v lintian >/dev/null; then
  # Errors fail; warnings are listed (README: Packages, for the ones left and why).
  report=$(lintian --no-tag-display-limit "$out"/*.deb 2>&1 || true)
  grep -E '^[EW]:' <<<"$report" || true
  grep -q '^E:' <<<"$report" && fail "lintian reports errors"
else
  echo "lintian not installed: skipped"
fi
[ $failed = 0 ] && echo "packages: ok"
exit $failed
