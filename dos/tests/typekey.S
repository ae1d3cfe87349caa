# TYPEKEY.COM: puts a keystroke into the BIOS keyboard buffer (INT 16h AH=05h), as if
# typed ahead, so that a program run after it finds it waiting: Enter, or Ctrl-C with
# "TYPEKEY C".
    .code16
    .text
    .globl _start
_start:
    mov $0x1C0D, %cx
    # The command tail at PSP:0081 starts with its separating blank.
    mov 0x82, %al
    or $0x20, %al
    cmp $'c', %al
    jne type
    mov $0x2E03, %cx
type:
    mov $0x05, %ah
    int $0x16
    mov $0x4C00, %ax
    int $0x21
