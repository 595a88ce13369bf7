#!/usr/bin/env bash
# Fails when a folder includes one it must never reach. The static libraries
# keep the layers apart; inside one layer these rules keep its folders apart:
# the transfer engine (cloudApi/transfer/) stands on the client library's top
# (connections, requests, process state) and never on the client API
# (cloudApi/api/).
set -euo pipefail
cd "$(dirname "$0")/.."
# folder|path segment its includes must never name
rules=(
  "cloudApi/transfer|api/"
)
status=0
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  forbidden=${rule#*|}
  if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?${forbidden}" \
      --include='*.cpp' --include='*.h' "$folder"; then
    echo "${folder}/ must not include ${forbidden}" >&2
    status=1
  fi
done
exit $status
