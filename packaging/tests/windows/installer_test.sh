#!/bin/sh
# Installs Quenvale silently into a fresh Wine prefix of this test's own, checks what the
# installer made, uninstalls silently and checks that all of it, and only it, is gone.
# usage: installer_test.sh WINE_RUN PREFIX INSTALLER CHECK
set -eu
wine_run=$1
prefix=$2
installer=$3
check=$4

rm -rf "$prefix" "$prefix.lock"
run() { "$wine_run" "$prefix" "$@"; }
# The installer and the uninstaller may leave work to processes of their own (the uninstaller
# runs from a copy of itself): every process of the prefix has ended once its server has.
settle() { WINEPREFIX=$prefix wineserver -w; }

run "$check" prepare
run "$installer" /S
settle
run "$check" --gtest_filter='Installed.*'
run "$check" uninstall
settle
run "$check" --gtest_filter='Removed.*'
settle
rm -rf "$prefix" "$prefix.lock"
