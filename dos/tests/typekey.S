# TYPEKEY.COM: puts Enter into the BIOS keyboard buffer (INT 16h AH=05h), as if typed
# ahead, so that a program run after it finds a keystroke waiting.
    .code16
    .text
    .globl _start
_start:
    mov $0x05, %ah
    mov $0x1C0D, %cx
    int $0x16
    mov $0x4C00, %ax
    int $0x21
