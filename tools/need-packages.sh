# Sourced by .ci/run and bench/run-all.
#
# need PACKAGE...: installs with apt-get those of the Debian packages that
# are missing (one apt-get update a run, before the first install). Fails
# when some are missing and cannot be installed here: not root, no
# apt-get, or apt-get failed.
need_apt_updated=no
need() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "== installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "cannot install ${missing[*]} without apt-get as root" >&2
    return 1
  fi
  if [ "$need_apt_updated" = no ]; then
    apt-get -o DPkg::Lock::Timeout=300 update || return 1
    need_apt_updated=yes
  fi
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y \
    --no-install-recommends "${missing[@]}"
}
