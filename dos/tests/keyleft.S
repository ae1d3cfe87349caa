# KEYLEFT.COM: errorlevel 1 when a keystroke is waiting in the BIOS buffer (it is taken
# then), 0 when none is.
    .code16
    .text
    .globl _start
_start:
    mov $0x01, %ah
    int $0x16
    jz none
    mov $0x00, %ah
    int $0x16
    mov $0x4C01, %ax
    int $0x21
none:
    mov $0x4C00, %ax
    int $0x21
