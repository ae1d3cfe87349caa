# Entry of the .COM: DOS has loaded it at CS:0100 with CS = DS = ES = SS and SP near
# the top of the 64 KB segment. The compiler's code is 32-bit code in 16-bit segments,
# so every 32-bit register it relies on starts clean here.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    # A 386 or later: on an 8086 FLAGS bits 12-15 are stuck at 1, on a 286 in real
    # mode they are stuck at 0.
    pushf
    pop %ax
    mov %ax, %cx
    xor $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %cx
    popf
    xor %cx, %ax
    and $0x7000, %ax
    cmp $0x7000, %ax
    jne not_386
    # The whole 64 KB segment must be the program's: PSP:0002 is the first segment
    # past its memory.
    mov 2, %ax
    mov %cs, %dx
    sub %dx, %ax
    cmp $0x1000, %ax
    jb no_memory
    movl $0xFFFC, %esp
    xorl %ebp, %ebp
    # Static storage starts at 0; DOS leaves whatever was in memory there.
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    # Ctrl-C and Ctrl-Break go to the runtime's SIGINT (DOS restores the vector at exit).
    mov $0x2523, %ax
    mov $int23, %dx
    int $0x21
    calll dos_start
    # dos_start does not return.
not_386:
    mov $need_386, %dx
    jmp say_and_fail
no_memory:
    mov $need_memory, %dx
say_and_fail:
    mov $0x09, %ah
    int $0x21
    mov $0x4C01, %ax
    int $0x21

int23:
    pushal
    push %ds
    push %es
    push %cs
    pop %ds
    push %cs
    pop %es
    cld
    movzwl %sp, %esp
    calll console_interrupt
    pop %es
    pop %ds
    popal
    iret

    .section .rodata.start, "a"
need_386:
    .ascii "Morvane needs a 386 or later\r\n$"
need_memory:
    .ascii "Not enough memory: Morvane needs 64 KB of conventional memory\r\n$"
