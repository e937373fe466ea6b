#!/bin/sh
# late-library-stubs.sh NM LIBRARY RUNTIME-PATH TAG OUTPUT: writes to OUTPUT the assembly of one
# stub for every function LIBRARY exports. Each stub is a jump through its own slot; the
# slot first leads to a binder that loads RUNTIME-PATH (ferrowin_late_resolve), finds the
# function by the stub's name and stores it in the slot, so every later call is one indirect
# jump. Stubs are hidden, so they serve only the executable that links them, and each lives in
# sections of its own, so --gc-sections keeps only those the executable calls.
set -eu
nm=$1 library=$2 runtime=$3 tag=$4 output=$5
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
printf '\t.section .note.GNU-stack,"",@progbits\n'
mv "$output.part" "$output"
