#!/usr/bin/env bash
# libjls.dll exports the API's functions (jls_*) and nothing else, and imports from Windows'
# own DLLs only: no MinGW runtime needs to lie beside it. Run with the DLL and objdump.
set -euo pipefail
dll=$1
objdump=$2
table=$("$objdump" -p "$dll")
exports=$(echo "$table" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ { print $NF }')
others=$(echo "$exports" | grep -v '^jls_' || true)
imports=$(echo "$table" | awk '/DLL Name:/ { print $3 }')
foreign=$(echo "$imports" | grep -viE '^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|advapi32|user32|ws2_32|bcrypt)\.dll$' || true)
if [ -z "$exports" ] || [ -n "$others" ] || [ -n "$foreign" ]; then
  echo "exports outside jls_*: ${others:-none}; DLLs beyond the system's: ${foreign:-none}"
  exit 1
fi
echo "$(echo "$exports" | wc -l) exports, all jls_*; imports $(echo $imports)"
