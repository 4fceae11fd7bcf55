#!/usr/bin/env bash
# The kdx.firmware Ansible collection: ansible-lint on it, then two sites
# updated by ansible-playbook against emulators in a private network
# namespace (tests/ansible/run_in_netns.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh ansible
./scripts/build.sh release >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
(cd ansible/ansible_collections/kdx/firmware &&
   HOME=$home ANSIBLE_COLLECTIONS_PATH=$PWD/../../.. ansible-lint --offline --nocolor)
tests/e2e/in_netns.sh tests/ansible/run_in_netns.sh build
