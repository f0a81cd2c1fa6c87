#!/bin/sh
# first_use_stubs.sh <nm> <objdump> <stubs.S> <library.so>... -- <archive>...
# Stubs (x86-64) for every function of the libraries that the archives call: each jumps through a slot that first
# holds a binder, which loads the function's library (by its soname) and puts the function in the slot
# (setup/first_use/BindOnFirstUse.cpp). A program linked with the stubs and --as-needed does not load the
# libraries at its start. A library's data cannot be reached through a stub: the script fails when the archives
# use any.
set -eu
nm=$1 objdump=$2 out=$3
shift 3
libraries=
while [ "$1" != "--" ]; do
    libraries="$libraries $1"
    shift
done
shift
export LC_ALL=C
work=$(mktemp -d "${out}.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$nm" -g --defined-only -P "$@" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ { print $1 }' | sort -u > "$work/defined"
"$nm" -g --undefined-only -P "$@" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ { print $1 }' | sort -u > "$work/undefined"
comm -23 "$work/undefined" "$work/defined" > "$work/wanted"
: > "$work/functions"   # symbol library-index
: > "$work/sonames"
index=0
for library in $libraries; do
    soname=$("$objdump" -p "$library" | awk '$1 == "SONAME" { print $2 }')
    if [ -z "$soname" ]; then
        echo "first_use_stubs.sh: $library has no soname" >&2
        exit 1
    fi
    echo "$soname" >> "$work/sonames"
    "$nm" -D --defined-only -P "$library" | awk '{ sub(/@.*/, "", $1); print $1, $2 }' | sort -u -k1,1 > "$work/exports"
    join "$work/wanted" "$work/exports" > "$work/found"
    if awk '$2 != "T" && $2 != "W" && $2 != "i" { bad = 1; print "first_use_stubs.sh: " $1 " is data of '"$library"'" > "/dev/stderr" } END { exit !bad }' "$work/found"; then
        exit 1
    fi
    awk -v i="$index" '{ print $1, i }' "$work/found" >> "$work/functions"
    awk '{ print $1 }' "$work/found" | comm -23 "$work/wanted" - > "$work/left"
    mv "$work/left" "$work/wanted"
    index=$((index + 1))
done
if [ ! -s "$work/functions" ]; then
    echo "first_use_stubs.sh: the archives call none of the libraries; is the list right?" >&2
    exit 1
fi
awk -v sonames="$work/sonames" '
BEGIN { n = 0 }
{ name[n] = $1; library[n] = $2; n++ }
END {
    print "# Made by cmake/first_use_stubs.sh: do not edit."
    print "    .section .note.GNU-stack,\"\",@progbits"
    print "    .text"
    for (i = 0; i < n; i++) {
        print "    .p2align 4"
        print "    .globl " name[i]
        print "    .hidden " name[i]
        print "    .type " name[i] ", @function"
        print name[i] ":"
        print "    jmp *kovo_first_use_slots+" 8 * i "(%rip)"
        print "    .size " name[i] ", .-" name[i]
    }
    for (i = 0; i < n; i++) {
        print "kovo_first_use_bind_" i ":"
        print "    pushq $" i
        print "    jmp kovo_first_use_bind"
    }
    # The argument registers of the call (and the vector count of a variadic one) are kept across the binder.
    print "    .p2align 4"
    print "kovo_first_use_bind:"
    print "    pushq %rdi"
    print "    pushq %rsi"
    print "    pushq %rdx"
    print "    pushq %rcx"
    print "    pushq %r8"
    print "    pushq %r9"
    print "    pushq %rax"
    print "    subq $136, %rsp"
    for (r = 0; r < 8; r++) print "    movdqu %xmm" r ", " 16 * r "(%rsp)"
    print "    movq 192(%rsp), %rdi"
    print "    call kovo_bind_on_first_use"
    print "    movq %rax, %r11"
    for (r = 0; r < 8; r++) print "    movdqu " 16 * r "(%rsp), %xmm" r
    print "    addq $136, %rsp"
    print "    popq %rax"
    print "    popq %r9"
    print "    popq %r8"
    print "    popq %rcx"
    print "    popq %rdx"
    print "    popq %rsi"
    print "    popq %rdi"
    print "    addq $8, %rsp"
    print "    jmp *%r11"
    print "    .data"
    print "    .p2align 3"
    print "    .globl kovo_first_use_slots"
    print "    .hidden kovo_first_use_slots"
    print "kovo_first_use_slots:"
    for (i = 0; i < n; i++) print "    .quad kovo_first_use_bind_" i
    print "    .section .rodata"
    print "    .globl kovo_first_use_count"
    print "    .hidden kovo_first_use_count"
    print "    .p2align 3"
    print "kovo_first_use_count:"
    print "    .quad " n
    print "    .globl kovo_first_use_libraries"
    print "    .hidden kovo_first_use_libraries"
    print "kovo_first_use_libraries:"
    for (i = 0; i < n; i++) print "    .byte " library[i]
    print "    .globl kovo_first_use_names"
    print "    .hidden kovo_first_use_names"
    print "kovo_first_use_names:"
    for (i = 0; i < n; i++) print "    .asciz \"" name[i] "\""
    print "    .globl kovo_first_use_sonames"
    print "    .hidden kovo_first_use_sonames"
    print "kovo_first_use_sonames:"
    while ((getline soname < sonames) > 0) print "    .asciz \"" soname "\""
}' "$work/functions" > "$work/stubs.S"
mv "$work/stubs.S" "$out"
