#!/bin/sh
# The Windows executable as the command-line tests run it: through Wine, in the prefix that
# run_cli_tests.sh prepared.
exec "${MOTRAVEX_WINE:-wine64}" "$MOTRAVEX_WINDOWS_EXE" "$@"
