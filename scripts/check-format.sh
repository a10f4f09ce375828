#!/usr/bin/env bash
# Fails when any tracked C++ file differs from what clang-format (with the repository's
# .clang-format) would make of it; prints the offending lines.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
    echo "check-format: clang-format is not installed (bash scripts/install-deps.sh installs it)" >&2
    exit 1
fi

# Fixture trees are data for tests and keep their deliberate shape.
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' ':!:core/tests/fixtures/**')
if ((${#files[@]} == 0)); then
    echo "check-format: no tracked C++ files found" >&2
    exit 1
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "check-format: run clang-format -i on the files above" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted ($(clang-format --version))"
