#!/usr/bin/env bash
# The command-line tests of the Linux build, run against the Windows executable under Wine: the
# test program starts tests/windows/wine-bin/motravex, which starts the executable in Wine.
# Run from run_under_wine.sh, one Wine server is kept for the whole run, so that each start of
# the program is short.
#
# usage: tests/windows/run_cli_tests.sh CLI_TESTS WINDOWS_EXE [gtest arguments...]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cli_tests="$(realpath "$1")"
windows_exe="$(realpath "$2")"
shift 2

# What Wine or Windows cannot do as the tests need, left out by name:
#  - users and permission bits (root under Wine passes every check, chmod is not Windows's);
#  - limits on file size, memory and open files, and signals (POSIX only; Wine itself takes
#    SIGXFSZ, needs more descriptors and address space than the limits leave a run, ends on
#    SIGTERM without a handler, and gives SIGINT to the console's control handler, whose
#    Ctrl-C run windows_only.sh checks);
#  - pseudo-terminals and the locale, which a Windows console does not have;
#  - symbolic links made on the Linux side, which Wine follows without telling (the Windows
#    unit tests make links and junctions of their own);
#  - names with "\" or control characters, and command lines longer than Windows takes;
#  - the peak memory of a run, which under Wine is Wine's, and a million messages, each a call
#    to Wine's server, which take minutes on a small machine (the reader is Linux's code).
not_on_windows=(
  'Console.ATerminal*' 'Console.ControlCharactersOfNamesAreEscapedOnATerminalOnly'
  'Console.AnImageIsNotWrittenToATerminalUnlessForced'
  'LongOptions.ACheckGoesOnPastAnUnreadableInput*'
  'Console.TheLocaleName*' 'Console.*Signal*' 'Console.*Pseudo*'
  'Cli.AFileSizeLimit*' 'BatchInterrupted.*'
  'Runs/Batch.AnAddressSpaceLimit*' 'Runs/Batch.FewDescriptors*'
  'Faults.ASignal*' 'Faults.AFileOrDirectoryThisUserMayNotWrite*' 'Faults.AWriteThatFailsMidway*'
  'Faults.AnInputThatDoesNotOpen*' 'Faults.AnInputThatGoesOrChangesAfterThePatternFoundItIsMissing'
  'Faults.*Fifo*' 'Faults.*FIFO*' 'Faults.APatternWhoseDirectoryCannotBeListed*'
  'Outputs.AFileLineNeverWritesThroughALink*' 'Outputs.AFolderSwappedForALink*'
  'Runs/Batch.*/AnOutputLinkedToALaterInput' 'Runs/Batch.*/AnInputLinkedToAnEarlierOutput'
  'LongOptions.AListingTellsEachInputInOneEscapedRecordALine'
  'Scale.*BoundedMemory' 'Scale.ADocumentOfAnySizeIsReadInMemoryBounded*'
  'Hostile.AMillionTinyBlocksAreEachReadAndReported'
  'BashCompletion.*'
)
filter="-$(IFS=:; echo "${not_on_windows[*]}")"

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$(dirname "$windows_exe")/wineprefix}"
if [ -z "${MOTRAVEX_WINE:-}" ]; then
  MOTRAVEX_WINE="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
fi
export MOTRAVEX_WINE MOTRAVEX_WINDOWS_EXE="$windows_exe" MOTRAVEX_BIN="$here/wine-bin/motravex"
export MOTRAVEX_SOURCE_DIR="${MOTRAVEX_SOURCE_DIR:-$(cd "$here/../.." && pwd)}"

[ -f "$WINEPREFIX/system.reg" ] || "$MOTRAVEX_WINE" wineboot -i > /dev/null 2>&1
# The first program in a new server starts Wine's own services, which keep the standard
# streams they were given: started here on /dev/null, they hold no test's pipe open.
"$MOTRAVEX_WINE" "$windows_exe" --version < /dev/null > /dev/null 2>&1

"$cli_tests" --gtest_filter="${GTEST_FILTER:-*}$filter" "$@"
