#!/bin/sh
# Installs Quenvale silently into a fresh Wine prefix of this test's own, checks what the
# installer made, runs it again over a running copy and as a person would, uninstalls silently
# and checks that all of it, and only it, is gone while the user's data stays; then installs and
# uninstalls once more as a person, who lets the user's data go too.
# usage: installer_test.sh WINE_RUN PREFIX INSTALLER CHECK
set -eu
wine_run=$1
prefix=$2
installer=$3
check=$4

rm -rf "$prefix" "$prefix.lock"
# Wine's null display driver: the installer's windows exist and take messages, drawn nowhere.
run() { "$wine_run" --no-display "$prefix" "$@"; }
# The installer and the uninstaller may leave work to processes of their own (the uninstaller
# runs from a copy of itself): every process of the prefix has ended once its server has.
settle() { WINEPREFIX=$prefix wineserver -w; }

run "$check" prepare
run "$installer" /S
settle
run "$check" --gtest_filter='Installed.*'
# Over a running copy, and as a person installs: the pages, the Runtime question, Run Quenvale.
run "$check" --gtest_filter='Running.*:Interactive.*'
settle
run "$check" uninstall
settle
run "$check" --gtest_filter='Removed.*:Kept.*'
# Installed again, and uninstalled as a person does, who lets the user's data go too.
run "$installer" /S
settle
run "$check" --gtest_filter='Uninstall.*'
settle
run "$check" --gtest_filter='Removed.*'
settle
rm -rf "$prefix" "$prefix.lock"
