#!/usr/bin/env bash
# Builds the Debian package from a built tree (default: build-ci) and checks it
# as Debian's own tools would: lintian, the AppStream data, the menu entry, the
# manual pages, the systemd units and the shell completion. The three programs
# must start with --version from a throw-away root (dpkg -x) and, when this
# runs as root and the package is not installed already, from a real install,
# which is removed again afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-ci}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package-check: $*" >&2
  exit 1
}
# Runs a checker whose every line of output is a finding: nothing printed and
# a zero exit status, or the check fails with what it said.
quiet() {
  local what="$1" said
  shift
  if ! said="$("$@" 2>&1)" || [[ -n "$said" ]]; then
    printf '%s\n' "$said" >&2
    fail "$what"
  fi
}

echo "package-check: building the package"
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
debs=("$work"/out/tavirel_*.deb)
deb="${debs[0]}"
[[ -f "$deb" ]] || fail "cpack made no package"
version="$(dpkg-deb -f "$deb" Version)"
[[ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" == "$version" ]] ||
  fail "packaging/debian/changelog has no entry for $version at its top"

echo "package-check: lintian"
# Informational tags are shown; an error or a warning fails the check.
lintian --fail-on error,warning --display-info "$deb" 2> >(grep -v 'root privileges' >&2) ||
  fail "lintian found errors or warnings"

root="$work/root"
dpkg -x "$deb" "$root"
usr="$root/usr"
for file in \
  bin/tavirel bin/tavirel-cli bin/tavirel-web \
  lib/systemd/user/tavirel.service \
  share/applications/io.tavirel.Tavirel.desktop \
  share/metainfo/io.tavirel.Tavirel.metainfo.xml \
  share/icons/hicolor/scalable/apps/tavirel.svg \
  share/man/man1/tavirel.1.gz share/man/man1/tavirel-cli.1.gz share/man/man1/tavirel-web.1.gz \
  share/bash-completion/completions/tavirel-cli share/zsh/vendor-completions/_tavirel-cli \
  share/doc/tavirel/copyright share/doc/tavirel/changelog.gz; do
  [[ -f "$usr/$file" ]] || fail "the package lacks /usr/$file"
done
[[ -f "$root/lib/systemd/system/tavirel.service" ]] || fail "the package lacks the system unit"
for size in 16 22 24 32 48 64 128 256; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/tavirel.png"
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "no ${size}x$size PNG icon"
done

echo "package-check: appstreamcli, desktop-file-validate, man"
appstreamcli validate --no-net --explain "$usr/share/metainfo/io.tavirel.Tavirel.metainfo.xml" ||
  fail "appstreamcli rejects the metainfo file"
quiet "desktop-file-validate has findings" \
  desktop-file-validate "$usr/share/applications/io.tavirel.Tavirel.desktop"
for page in "$usr"/share/man/man1/*.1.gz; do
  said="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [[ -z "$said" ]] || fail "man finds faults in ${page##*/}: $said"
done

echo "package-check: systemd-analyze verify"
# verify needs no running systemd, only the units it names and, for the
# user unit, a runtime directory; the programs and manuals it looks for are
# the unpacked package's.
units="$work/units"
mkdir -p "$units/system" "$units/user"
mkdir -m 700 "$work/runtime"
sed "s#/usr/bin/#$usr/bin/#" "$root/lib/systemd/system/tavirel.service" >"$units/system/tavirel.service"
sed "s#/usr/bin/#$usr/bin/#" "$usr/lib/systemd/user/tavirel.service" >"$units/user/tavirel.service"
quiet "systemd-analyze finds faults in the system unit" env MANPATH="$usr/share/man:" \
  systemd-analyze verify "$units/system/tavirel.service"
quiet "systemd-analyze finds faults in the user unit" env MANPATH="$usr/share/man:" \
  XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "$units/user/tavirel.service"
systemd-analyze security --offline=yes "$units/system/tavirel.service" 2>/dev/null |
  grep -i 'overall exposure' || true

echo "package-check: the programs from the unpacked package"
# --version in the GNU form, --help with the exit status, and the usage exit code.
check_program() {
  local program="$1" bad_usage="$2" out code
  out="$("$program" --version)" || fail "$program --version failed"
  [[ "$(head -n 1 <<<"$out")" == "${program##*/} $version" ]] || fail "$program --version: $out"
  grep -q 'NO WARRANTY' <<<"$out" || fail "$program --version is not in the GNU form"
  out="$("$program" --help)" || fail "$program --help failed"
  grep -q '^Exit status:' <<<"$out" || fail "$program --help lacks the exit status"
  code=0
  "$program" $bad_usage >/dev/null 2>&1 || code=$?
  [[ $code -eq 2 ]] || fail "$program $bad_usage exited $code, not 2"
}
export QT_QPA_PLATFORM=offscreen
for bin in "$usr/bin"; do
  check_program "$bin/tavirel-cli" --frobnicate
  check_program "$bin/tavirel" --frobnicate
  check_program "$bin/tavirel-web" ""
done

echo "package-check: bash and zsh completion"
data="$work/data"
mkdir -m 700 "$data"
echo 'secret-token' | "$usr/bin/tavirel-cli" --data-dir "$data" push add ntfy phone topic=alerts >/dev/null
completion="$usr/share/bash-completion/completions/tavirel-cli"
# The words a user has typed, the last one being completed; prints the offers.
offers() {
  bash -c 'source /usr/share/bash-completion/bash_completion; source "$0"
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _tavirel_cli; printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}
expect_offer() {
  local offer="$1"
  shift
  local all
  all="$(offers "$usr/bin/tavirel-cli" "$@")"
  grep -qx -- "$offer" <<<"$all" || fail "bash completion of '$*' offers $all, not $offer"
}
expect_offer daemon ""
expect_offer --data-dir -
expect_offer list --data-dir "$data" cookie ""
expect_offer Jd --data-dir "$data" cookie set ""
expect_offer NeteaseMusic --data-dir "$data" cookie set N
expect_offer kafan --data-dir "$data" service run ""
expect_offer phone --data-dir "$data" push test ""
expect_offer needed --data-dir "$data" push when ""
expect_offer webhook --data-dir "$data" push add ""
quiet "zsh cannot read its completion" zsh -n "$usr/share/zsh/vendor-completions/_tavirel-cli"

if ((EUID == 0)) && ! dpkg-query -W -f='${Status}' tavirel 2>/dev/null | grep -q 'ok installed'; then
  echo "package-check: a real install (dpkg -i), then its removal"
  trap 'dpkg -r tavirel >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
  for program in /usr/bin/tavirel-cli /usr/bin/tavirel /usr/bin/tavirel-web; do
    [[ "$("$program" --version | head -n 1)" == "${program##*/} $version" ]] ||
      fail "the installed $program does not start"
  done
  quiet "systemd-analyze finds faults in the installed system unit" \
    systemd-analyze verify /lib/systemd/system/tavirel.service
  quiet "systemd-analyze finds faults in the installed user unit" \
    env XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify /usr/lib/systemd/user/tavirel.service
  dpkg -r tavirel >/dev/null || fail "dpkg -r failed"
fi
echo "package-check: all checks passed"
