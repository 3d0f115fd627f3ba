// The native half of a guest-to-host call. ImageRuntimeHostCall(function, args, pad) calls
// `function` with the MS x64 convention: args[0..3] in RCX, RDX, R8, R9, args[4..15] at
// [rsp+0x28] on, and the image's return pad as its return address, so the core sees the call
// coming from the image's code. The pad jumps to ImageRuntimeHostCallReturn, which restores the
// frame from RBP (kept by the callee under the MS convention) and returns RAX.
//
// Stack at the call: entry RSP is 8 off 16; after the three pushes it is 16-aligned, and 0x88
// bytes (return slot, home space, twelve arguments) leave it 8 off 16 again, as a callee expects.
asm(R"(
    .text
    .globl ImageRuntimeHostCall
    .type ImageRuntimeHostCall, @function
ImageRuntimeHostCall:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %r12
    subq $0x88, %rsp
    movq %rdx, (%rsp)
    movq %rdi, %rax
    xorl %ecx, %ecx
1:  movq 32(%rsi,%rcx,8), %r10
    movq %r10, 0x28(%rsp,%rcx,8)
    incl %ecx
    cmpl $12, %ecx
    jb 1b
    movq 0(%rsi), %rcx
    movq 8(%rsi), %rdx
    movq 16(%rsi), %r8
    movq 24(%rsi), %r9
    jmpq *%rax
    .globl ImageRuntimeHostCallReturn
ImageRuntimeHostCallReturn:
    leaq -16(%rbp), %rsp
    popq %r12
    popq %rbx
    popq %rbp
    retq
    .size ImageRuntimeHostCall, . - ImageRuntimeHostCall
)");
