/* A flat .COM: loaded at offset 0x100 of its segment, code, constants and data in one
   image; static storage past it, zeroed by the start-up; the stack at the top. Linked
   as ELF (so that unused sections are dropped and the symbols stay for objdump), then
   copied out as the bare image. */
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata.start)
        *(.rodata .rodata.*)
    }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /* 8 KB of stack below 0x10000, checked by the link. */
    ASSERT(__bss_end <= 0xE000, "the program and its data leave less than 8 KB for the stack")
    /DISCARD/ : {
        *(.comment)
        *(.note*)
        *(.eh_frame*)
        *(.gnu*)
    }
}
