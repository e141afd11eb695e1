#!/bin/sh
# Sets `homepage` in the config.ini named by $1 to the address in $BOX_URL: every active
# homepage line is dropped (the first definition of a key wins) and the new one is put first.
set -eu
ini=$1
url=${BOX_URL:?BOX_URL names the address}
case $url in
  *'
'*) echo "make run: URL must be one line" >&2; exit 2 ;;
esac
tmp=$ini.tmp.$$
{
  printf 'homepage = %s\n' "$url"
  if [ -f "$ini" ]; then grep -v -i -E '^[[:space:]]*homepage[[:space:]]*=' "$ini" || true; fi
} > "$tmp"
mv "$tmp" "$ini"
echo "make run: homepage = $url (in $ini)"
