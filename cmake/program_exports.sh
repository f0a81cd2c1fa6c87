#!/bin/sh
# program_exports.sh <nm> <module> <options-out> <list-out> <archive>...
# What a program must export for a module it loads to bind to the program's own copy of the layers below it:
# each symbol the module leaves undefined and one of the archives defines (pulled into the program with -u, so
# that --gc-sections keeps it too), and each object of vague linkage both define (the statics of inline functions
# and templates), so that there is one of each in the process.
set -eu
nm=$1 module=$2 options=$3 list=$4
shift 4
export LC_ALL=C
work=$(mktemp -d "${options}.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$nm" -g --defined-only -P "$@" | awk 'NF >= 2 { print $1 }' | sort -u > "$work/defined"
"$nm" -D --undefined-only -P "$module" | awk '{ print $1 }' | sort -u > "$work/undefined"
"$nm" -D --defined-only -P "$module" | awk '$2 == "u" || $2 == "V" || $2 == "v" { print $1 }' | sort -u > "$work/shared"
comm -12 "$work/undefined" "$work/defined" > "$work/pulled"
comm -12 "$work/shared" "$work/defined" > "$work/unique"
if [ ! -s "$work/pulled" ]; then
    echo "program_exports.sh: $module needs nothing of the program; is it linked right?" >&2
    exit 1
fi
awk '{ print "-u " $1 }' "$work/pulled" > "$work/options"
echo "--dynamic-list=$list" >> "$work/options"
{ echo "{"; sort -u "$work/pulled" "$work/unique" | awk '{ print "  " $1 ";" }'; echo "};"; } > "$work/list"
mv "$work/options" "$options"
mv "$work/list" "$list"
