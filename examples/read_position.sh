#!/bin/sh
# Reads the board's current position from /tmp/pos_actu, as serial_web
# publishes it, and refuses whatever else may stand there: /tmp is
# everybody's, and until serial_web has published there, anybody may have
# put a file, a folder or a link at that name.
#
# Prints "latitude 48.117300, longitude 11.516667" and ends with status 0,
# or prints "no current fix" and ends with status 1. Every command that may
# fail is checked, so the lines can be copied into a script that runs with
# `set -e`. Needs GNU coreutils (stat -c, dd iflag=nofollow).

file=/tmp/pos_actu
max_age=3  # seconds: the file is rewritten several times a second

lat='' lon=''
# stat does not follow a link. serial_web's file is a regular file of
# root's with one name, which in the sticky /tmp no other user can replace
# once it is there; a file with no byte in it says "regular empty file".
# The file read must be the one looked at: it is looked at again after the
# read, and a file replaced meanwhile (removed by root, and another put in
# its place) is refused. serial_web itself replaces the file several times
# a second, so a changed file is read again, a few times at most.
for try in 1 2 3; do
    facts=$(stat -c '%F:%u:%h:%d:%i:%Y' -- "$file" 2>/dev/null) || facts=
    case $facts in
    regular\ file:0:1:*) ;;
    *) break ;;
    esac
    age=$(( $(date +%s) - ${facts##*:} ))
    [ "$age" -le "$max_age" ] || break
    # O_NOFOLLOW and O_NONBLOCK, as the C reader opens it.
    text=$(dd if="$file" iflag=nofollow,nonblock bs=64 count=1 status=none) || text=
    after=$(stat -c '%F:%u:%h:%d:%i:%Y' -- "$file" 2>/dev/null) || after=
    [ "$after" = "$facts" ] || continue
    case $text in
    *[!0-9.\ ]* | *\ *\ * | \ * | *\ ) ;;
    *\ *) lat=${text% *} lon=${text#* } ;;
    esac
    break
done

if [ -n "$lat" ]; then
    echo "latitude $lat, longitude $lon"
else
    echo "no current fix"
    exit 1
fi
