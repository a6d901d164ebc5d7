#!/usr/bin/env bash
# The search page in headless Chromium, driven by playwright-core, against `tarn serve` on a small
# indexed tree (tests/page/page_test.mjs). Screenshots go to artefacts/page in the build folder.
set -euo pipefail
tarn="$1"
page_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/../page" && pwd)"

skip() {
    echo "skipped: $*" >&2
    exit 77
}
command -v node >/dev/null 2>&1 || skip "node is not installed"
chromium="${CHROMIUM:-$(command -v chromium || true)}"
[ -n "$chromium" ] && [ -x "$chromium" ] || skip "chromium is not installed (apt-get install chromium)"
[ -f "$page_tests/node_modules/playwright-core/package.json" ] ||
    skip "playwright-core is not installed (npm ci in tests/page; test.sh does it)"

artefacts="$PWD/artefacts/page"
mkdir -p "$artefacts"
export CHROMIUM="$chromium"
exec node --test-reporter=spec "$page_tests/page_test.mjs" "$tarn" "$artefacts"
