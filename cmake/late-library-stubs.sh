#!/bin/sh
# late-library-stubs.sh NM READELF LIBRARY RUNTIME-PATH TAG OUTPUT: writes to OUTPUT the assembly
# of one stub for every function LIBRARY exports. Each stub is a jump through its own slot; the
# slot first leads to a binder that loads RUNTIME-PATH (ferrowin_late_resolve), finds the
# function by the stub's name and stores it in the slot, so every later call is one indirect
# jump. Stubs are hidden, so they serve only the executable that links them, and each lives in
# sections of its own, so --gc-sections keeps only those the executable calls.
set -eu
nm=$1 readelf=$2 library=$3 runtime=$4 tag=$5 output=$6
exec >"$output.part"

cat <<EOF
# Generated from $library; do not edit.
	.section .rodata.ferrowin.late.$tag,"a",@progbits
.Lpath:
	.asciz "$runtime"

# The binder: every argument register is kept while the function is found, then the call goes
# on as if the stub had jumped to it at once. Frame information lets the loader's error unwind
# through it to the caller.
	.section .text.ferrowin.late.$tag,"ax",@progbits
	.p2align 4
.Lbind:
	.cfi_startproc
	pushq %rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq %rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq %rdi
	pushq %rsi
	pushq %rdx
	pushq %rcx
	pushq %r8
	pushq %r9
	pushq %rax
	pushq %r10
	subq \$128, %rsp
	movaps %xmm0, 0(%rsp)
	movaps %xmm1, 16(%rsp)
	movaps %xmm2, 32(%rsp)
	movaps %xmm3, 48(%rsp)
	movaps %xmm4, 64(%rsp)
	movaps %xmm5, 80(%rsp)
	movaps %xmm6, 96(%rsp)
	movaps %xmm7, 112(%rsp)
	leaq .Lpath(%rip), %rdi
	movq %r11, %rsi
	call ferrowin_late_resolve@PLT
	movq %rax, %r11
	movaps 0(%rsp), %xmm0
	movaps 16(%rsp), %xmm1
	movaps 32(%rsp), %xmm2
	movaps 48(%rsp), %xmm3
	movaps 64(%rsp), %xmm4
	movaps 80(%rsp), %xmm5
	movaps 96(%rsp), %xmm6
	movaps 112(%rsp), %xmm7
	addq \$128, %rsp
	popq %r10
	popq %rax
	popq %r9
	popq %r8
	popq %rcx
	popq %rdx
	popq %rsi
	popq %rdi
	popq %rbp
	.cfi_def_cfa %rsp, 8
	jmpq *%r11
	.cfi_endproc
EOF

# Functions only (text and indirect), each under its default version's plain name; weak ones are
# inline functions and template instances, which the callers compile themselves.
"$nm" -D --defined-only -P "$library" | awk '
$2 == "T" || $2 == "i" {
    name = $1
    if (name ~ /@@/) sub(/@@.*/, "", name)
    else if (name ~ /@/) next
    if (name == "_init" || name == "_fini" || (name in seen)) next
    seen[name] = 1
    n++
    printf "\t.section .text.ferrowin.late.%s,\"ax\",@progbits\n", name
    printf "\t.globl %s\n\t.hidden %s\n\t.type %s, @function\n", name, name, name
    printf "%s:\n\tjmpq *.Ls%d(%%rip)\n.Lf%d:\n", name, n, n
    printf "\tleaq .Ls%d(%%rip), %%r11\n\tjmp .Lbind\n", n
    printf "\t.size %s, .-%s\n", name, name
    printf "\t.section .data.ferrowin.late.%s,\"aw\",@progbits\n\t.p2align 3\n", name
    printf ".Ls%d:\n\t.quad .Lf%d\n\t.asciz \"%s\"\n", n, n, name
}'

# Virtual tables and type information the library shares as weak objects, such as those of a
# class whose inline constructor the executable runs or a base class it derives from: the
# executable's own copy, built from the library's relocations and bytes, so that it needs no data
# symbol of the library at start. A function in them becomes the function's stub, type
# information and names the copies; type names compare by their text. An object that points to
# anything else of the library is not copied.
{
    "$nm" -D --defined-only -P "$library"
    echo "--segments--"
    "$readelf" -W -l "$library"
    echo "--relocations--"
    "$readelf" -W -r "$library"
} | awk -v library="$library" '
function hex(text,    value, i, digit) {
    sub(/^0x/, "", text)
    value = 0
    for (i = 1; i <= length(text); i++) {
        digit = index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
        value = value * 16 + digit
    }
    return value
}
# The eight bytes at an address of the loaded image, as the file holds them.
function raw(address,    i, command, word) {
    for (i = 1; i <= segments; i++)
        if (address >= segmentAddress[i] && address + 8 <= segmentAddress[i] + segmentSize[i]) {
            command = "od -A n -t x8 -j " (address - segmentAddress[i] + segmentOffset[i]) \
                      " -N 8 " library
            command | getline word
            close(command)
            gsub(/ /, "", word)
            return word == "" ? "" : "0x" word
        }
    return ""
}
/^--segments--$/ { part = 1; next }
/^--relocations--$/ { part = 2; next }
part == 0 {
    name = $1
    if (name ~ /@@/) sub(/@@.*/, "", name)
    else if (name ~ /@/) next
    if ($2 == "T" || $2 == "i") { named[hex($3)] = name; next }
    if ($2 != "V" || name !~ /^_ZT[IVS]/) next
    named[hex($3)] = name
    if (name !~ /^_ZTS/) { start[name] = hex($3); size[name] = hex($4) }
    next
}
part == 1 {
    if ($1 == "LOAD") {
        segments++
        segmentOffset[segments] = hex($2); segmentAddress[segments] = hex($3)
        segmentSize[segments] = hex($5)
    }
    next
}
$3 == "R_X86_64_RELATIVE" { target[hex($1)] = "@" hex($4); next }
$3 == "R_X86_64_64" {
    symbol = $5; sub(/@.*/, "", symbol)
    target[hex($1)] = symbol "+" hex($7)
}
END {
    for (name in start) {
        if (size[name] < 16 || size[name] % 8 != 0) continue
        words = ""; strings = ""
        for (offset = 0; offset < size[name]; offset += 8) {
            word = target[start[name] + offset]
            if (word == "") word = raw(start[name] + offset)
            else if (word ~ /^@/) {
                referred = named[substr(word, 2) + 0]
                if (referred == "") { words = ""; break }
                if (referred ~ /^_ZTS/) {
                    label = ".Ln" (++stringsMade)
                    strings = strings sprintf("%s:\n\t.asciz \"%s\"\n", label, substr(referred, 5))
                    word = label
                } else word = referred
            }
            if (word == "") { words = ""; break }
            words = words "\t.quad " word "\n"
        }
        if (words == "") continue
        printf "\t.section .data.rel.ro.ferrowin.late.%s,\"aw\",@progbits\n\t.p2align 3\n", name
        printf "\t.weak %s\n\t.hidden %s\n\t.type %s, @object\n", name, name, name
        printf "%s:\n%s\t.size %s, %d\n", name, words, name, size[name]
        if (strings != "") printf "\t.section .rodata.ferrowin.late.%s,\"a\",@progbits\n%s", name, strings
    }
}'
printf '\t.section .note.GNU-stack,"",@progbits\n'
mv "$output.part" "$output"
