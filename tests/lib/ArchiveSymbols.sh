#!/usr/bin/env bash
# The static library defines no global symbol but the API's: lists any other.
set -euo pipefail
archive=$1
others=$(nm --defined-only --extern-only "$archive" | awk 'NF == 3 && $3 !~ /^jls_/ { print $2, $3 }')
if [ -n "$others" ]; then
  echo "global symbols outside jls_* in $archive:"
  echo "$others" | head -50
  exit 1
fi
echo "$(nm --defined-only --extern-only "$archive" | awk 'NF == 3' | wc -l) global symbols, all jls_*"
