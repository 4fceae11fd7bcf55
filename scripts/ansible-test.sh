#!/usr/bin/env bash
# The kdx.firmware Ansible collection: ansible-lint on it; two sites on
# this host updated by ansible-playbook against emulators in a private
# network namespace (tests/ansible/run_in_netns.sh); then, as root, site
# hosts reached over real SSH, each a clean Debian root with the headless
# package of OUT (default out/, made by scripts/package.sh when missing)
# installed by the collection (tests/ansible/sites_over_ssh.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh ansible
./scripts/build.sh release >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
(cd ansible/ansible_collections/kdx/firmware &&
   HOME=$home ANSIBLE_COLLECTIONS_PATH=$PWD/../../.. ansible-lint --offline --nocolor)
tests/e2e/in_netns.sh tests/ansible/run_in_netns.sh build
out=$(realpath -m "${1:-out}")
if [ "$(id -u)" = 0 ]; then
  ls "$out"/kdxupdt-cli_*_amd64.deb >/dev/null 2>&1 || ./scripts/package.sh "$out"
  tests/ansible/sites_over_ssh.sh build "$out"
else
  echo "ansible-test: the sites over SSH need root; skipped" >&2
fi
