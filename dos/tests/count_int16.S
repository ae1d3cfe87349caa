# An INT 16h handler that counts the calls and passes each on to the BIOS.
    .code16
    .text
    .globl int16_counter
int16_counter:
    incl %cs:int16_calls
    ljmp *%cs:bios_int16

    .data
    .globl int16_calls, bios_int16
int16_calls:
    .long 0
bios_int16:
    .long 0
