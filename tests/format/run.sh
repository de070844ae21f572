#!/usr/bin/env bash
# Every C and C++ file of the tree against .clang-format: a file that the
# formatter would change fails the layer, with the change shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
passed=0 failed=0
while IFS= read -r f; do
  if clang-format-14 --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - ; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done < <(git ls-files -- '*.c' '*.cpp' '*.h')
echo "format: $((passed + failed)) files against .clang-format (clang-format-14 -i FILE mends one)"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
