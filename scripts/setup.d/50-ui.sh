#!/usr/bin/env bash
# Installs the front end's npm packages from ui/package-lock.json (npm ci), unless
# node_modules already matches the lock file.
set -euo pipefail
cd "$(dirname "$0")/../../ui"

if ! command -v npm >/dev/null 2>&1; then
  # Debian's nodejs comes without npm; other builds of nodejs carry it.
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo=sudo; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq npm
fi

stamp=node_modules/.wexa-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
echo "setup: npm ci in ui/"
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
