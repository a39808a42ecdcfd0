#!/bin/sh
# run-under-x.sh on a 1366x768 screen managed by openbox, whose frame has a title bar.
exec env QM_TEST_SCREEN=1366x768x24 QM_TEST_WM=openbox "$(dirname "$0")/run-under-x.sh" "$@"
