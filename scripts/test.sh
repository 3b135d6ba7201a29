#!/usr/bin/env bash
# Usage: scripts/test.sh [CMAKE-ARGUMENT]...   (or --help, -h: this text)
#
# Builds sysquery, its emulator and every test in build/ (under
# SYSQUERY_BUILD_ROOT), and runs every test. What the build and the tests
# need is installed first where it is missing. Arguments go to cmake's
# configure step (e.g. -DSYSQUERY_SANITIZE=address,undefined).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
answer_help "$@"
need_build_root

build_and_test "$build_root/build" "$@"
