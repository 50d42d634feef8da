#!/usr/bin/env bash
# Verifies that every generated file in the tree matches its generator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
python3 "$top/scripts/gen-status.py" --check
python3 "$top/scripts/gen-winerr.py" --check
python3 "$top/scripts/gen-unicode.py" --check
python3 "$top/scripts/gen-asn1.py" --check
python3 "$top/scripts/gen-asn1-data.py" --check
