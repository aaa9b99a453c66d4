#!/bin/sh
# The demo's stand-in for a release: started by the shell after a verified update, it installs
# nothing and only says that it ran, in a dialog when the desktop has a dialog tool.
log=${TALVO_DEMO_LOG:-${TMPDIR:-/tmp}/talvo-demo-installer.log}
title="Talvo demo installer"
text="The shell verified this installer's signature and started it from
$0

A real installer would now put the new version in place and start it.
The demo installer only shows this message."

printf 'installer started: %s\n' "$0" >> "$log"
if command -v zenity >/dev/null 2>&1; then
  zenity --info --title="$title" --text="$text" >/dev/null 2>&1
elif command -v xmessage >/dev/null 2>&1; then
  xmessage -title "$title" -center -buttons OK "$text" >/dev/null 2>&1
fi
printf 'installer finished\n' >> "$log"
exit 0
# What follows is never read by the shell script: it makes the download large enough for the
# progress bar to move through several pieces.
