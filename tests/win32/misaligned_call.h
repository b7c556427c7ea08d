// Calls a function with the stack misaligned, as a 32-bit host built by a
// compiler that keeps only 4-byte alignment may call the module. Defines the
// helpers in assembly: include it in one source file of a program.
#pragma once

#include <cstdint>

#if defined(__i386__)
// Calls the stdcall function fn(args[0], ..., args[count - 1]) with the stack
// pointer `offset` bytes past a 16-byte boundary at the call instruction, and
// returns what it returns in eax. The caller's stack is restored from the
// frame pointer whatever the callee popped.
extern "C" uint32_t CallMisaligned(const void* fn, const uint32_t* args, uint32_t count, uint32_t offset)
    asm("zan_call_misaligned");
// Returns the stack pointer it was called with (before the return address).
extern "C" uint32_t StackAtCall() asm("zan_stack_at_call");
asm(R"(
    .text
    .p2align 4
zan_call_misaligned:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl 20(%ebp), %edx
    andl $-16, %esp
    leal (%edx,%ecx,4), %eax
    negl %eax
    andl $15, %eax
    subl %eax, %esp
    jecxz 2f
1:  pushl -4(%esi,%ecx,4)
    loop 1b
2:  call *8(%ebp)
    leal -12(%ebp), %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
    .p2align 4
zan_stack_at_call:
    leal 4(%esp), %eax
    ret
)");
#endif
