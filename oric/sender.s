; Morvane's sender: plays the cassette, times every wave on CB1 as the ROM does, keeps
; the waves as bits in a ring buffer, and sends them to the PC one per handshake:
; data on PA0 (printer D0), clock on STROBE (PB4, low = asserted), the PC's
; acknowledge latched on ACK (CA1). Calls no ROM routine, so it runs on an Oric-1
; and an Atmos alike; it takes the machine over and never returns.
;
; A write to ORB clears the CB1 flag, so STROBE only changes when no tape edge can be
; pending: within 256 us of timing the last edge (the shortest wave is about 400 us,
; the loop sees an edge within some 35 us, and the write comes some 45 us after the
; check), or after 4 ms without one (the tape is silent).

        .macpack longbranch
        .include "via.inc"
        .include "tap_header.inc"
        tap_header "MORVANE"

ORB_RELEASED = $50      ; motor on (PB6), STROBE high
ORB_ASSERTED = $40      ; motor on, STROBE low: the clock
ACK_TIMEOUT  = 3000     ; us without an acknowledge before the clock is given again
RELEASE_HOLD = 25       ; us the released clock is held, for the PC to see it

ring_start = $0800      ; the ring: every byte from here to the character set
ring_end   = $B400
screen     = $BB80      ; the text screen, 40 columns

; zero page, unused by BASIC
wptr     = $00          ; where the next wave's bit goes: byte, then bit 0-7
wbit     = $02
rptr     = $03          ; the next bit to send
rbit     = $05
sent     = $06          ; bits sent, 24 bits, low byte first
overflow = $09          ; nonzero once the ring has overflowed
digit    = $0A          ; the next digit of the count to show
state    = $0C          ; the link's state: the address of its handler, below

; Go on only while STROBE may change: within 256 us of timing the last edge, or after
; 4 ms without one. Otherwise wait for the next edge in the tightest loop.
.macro  strobe_window
        .local  go
        lda     VIA_T2CH
        cmp     #$FF
        beq     go
        cmp     #$F0
        jcs     spin
go:
.endmacro

; The link's states, each the handler that runs it:
;   idle        released and held: the next bit goes when there is one
;   wait_ack    clock asserted
;   release     acknowledged: release the clock
;   hold        released: hold it
;   retry       no acknowledge in time: release, then assert again
;   retry_hold
.macro  set_state handler
        lda     #<handler
        sta     state
        lda     #>handler
        sta     state+1
.endmacro

        .code
start:  sei
        cld
        ldx     #$FF
        txs
        lda     #$7F
        sta     VIA_IER         ; every VIA interrupt off: the keyboard scan stops
        sta     VIA_IFR
        lda     #$DC            ; CB2, CA2 held low: the AY ignores port A;
        sta     VIA_PCR         ; CB1 on its rising edge, CA1 on its falling edge
        lda     #$00
        sta     VIA_ACR         ; both timers one-shot
        lda     #$FF
        sta     VIA_DDRA
        lda     #$F7
        sta     VIA_DDRB
        lda     #ORB_RELEASED   ; the motor turns; the clock is released
        sta     VIA_ORB
        lda     #$FF
        sta     VIA_T2CL
        sta     VIA_T2CH        ; T2 counts from $FFFF

        lda     #<ring_start
        sta     wptr
        sta     rptr
        lda     #>ring_start
        sta     wptr+1
        sta     rptr+1
        ldx     #0
        stx     wbit
        stx     rbit
        stx     sent
        stx     sent+1
        stx     sent+2
        stx     overflow
        stx     digit
        ldx     #banner_end - banner - 1
@text:  lda     banner,x
        sta     screen,x
        dex
        bpl     @text
        set_state idle
        lda     #IFR_CB1 | IFR_CA1
        sta     VIA_IFR

; The loop: a tape edge first, then one step of the link.
main:   lda     VIA_IFR
        and     #IFR_CB1
        beq     link
edge:   lda     VIA_T2CH        ; the wave since the last edge, high byte
        ldx     #$FF
        stx     VIA_T2CH        ; and T2 again from $FFFF
        ldx     #IFR_CB1
        stx     VIA_IFR
        cmp     #$FE            ; carry set: under 512 us, a short wave, a 1
        jsr     put_bit

link:   jmp     (state)

; --- clock released: send the next bit, if there is one and STROBE may change
idle:   strobe_window
        lda     rbit
        cmp     wbit
        bne     @have
        lda     rptr
        cmp     wptr
        bne     @have
        lda     rptr+1
        cmp     wptr+1
        bne     @have
        jsr     show            ; nothing to send: time to show the count
        jmp     main
@have:  ldy     #0
        ldx     rbit
        lda     (rptr),y
        and     masks,x
        beq     @data
        lda     #$01
@data:  sta     VIA_ORAN        ; the data first, on PA0
        lda     #IFR_CA1
        sta     VIA_IFR         ; the last bit's acknowledge, long taken
assert_clock:
        lda     #ORB_ASSERTED
        sta     VIA_ORB
        lda     #<ACK_TIMEOUT   ; T1 times the wait for the acknowledge
        sta     VIA_T1CL
        lda     #>ACK_TIMEOUT
        sta     VIA_T1CH
        set_state wait_ack
        jmp     main

; --- clock asserted: the acknowledge, or give the clock again after a while. One
; read of IFR watches the tape edge, the acknowledge and the timer at once.
wait_ack:
        lda     VIA_IFR
        and     #IFR_CB1 | IFR_CA1 | IFR_T1
        beq     wait_ack
        and     #IFR_CB1
        jne     edge            ; a tape edge first
        lda     VIA_IFR
        and     #IFR_CA1
        beq     @late
        set_state release       ; the PC has it: counted once the clock is released
        jmp     main
@late:  set_state retry       ; T1: the acknowledge is late
        jmp     main

; --- release the clock and hold it (as soon as STROBE may change)
release:
        strobe_window
        jsr     release_clock
        jsr     bit_taken
        set_state hold
        jmp     main

retry:  strobe_window
        jsr     release_clock
        set_state retry_hold
        jmp     main

release_clock:
        lda     #ORB_RELEASED
        sta     VIA_ORB
        lda     #RELEASE_HOLD
        sta     VIA_T1CL
        lda     #0
        sta     VIA_T1CH
        rts

hold:   lda     VIA_IFR
        and     #IFR_CB1 | IFR_T1
        beq     hold
        and     #IFR_CB1
        jne     edge
        set_state idle
        jmp     main

; --- a retry's release held: the PC may have taken the bit meanwhile; if not, the
; clock again, with the same bit still on PA0
retry_hold:
        lda     VIA_IFR
        and     #IFR_CB1 | IFR_T1
        beq     retry_hold
        and     #IFR_CB1
        jne     edge
        lda     VIA_IFR
        and     #IFR_CA1
        beq     @again
        jsr     bit_taken
        set_state idle
        jmp     main
@again: strobe_window
        jmp     assert_clock

; --- one hex digit of the count on the screen (when there is time for it)
show:   lda     digit
        lsr     a
        tax
        lda     sent+2
        cpx     #1
        bcc     @byte
        lda     sent+1
        cpx     #2
        bcc     @byte
        lda     sent
@byte:  ldx     digit
        ldy     digit
        iny
        cpy     #6
        bcc     @next
        ldy     #0
@next:  sty     digit
        pha
        txa
        lsr     a
        pla
        bcs     @low
        lsr     a
        lsr     a
        lsr     a
        lsr     a
@low:   and     #$0F
        tay
        lda     hex,y
        sta     screen + 40 + 11,x
        rts

; Nothing can be done until STROBE may change: wait for the next edge in the
; shortest loop, so that it is timed within a few microseconds, or for the silence.
spin:   lda     VIA_IFR
        and     #IFR_CB1
        jne     edge
        lda     VIA_T2CH
        cmp     #$F0
        bcs     spin
        jmp     main

; The PC has the bit: on to the next one, and count it.
bit_taken:
        inc     rbit
        lda     rbit
        cmp     #8
        bne     @count
        lda     #0
        sta     rbit
        inc     rptr
        bne     @count
        inc     rptr+1
        lda     rptr+1
        cmp     #>ring_end
        bne     @count
        lda     #>ring_start
        sta     rptr+1
@count: inc     sent
        bne     @done
        inc     sent+1
        bne     @done
        inc     sent+2
@done:  rts

; The wave's bit (in carry) into the ring; when the ring is full it is lost, and the
; screen says so.
put_bit:
        ldy     #0
        ldx     wbit
        lda     (wptr),y
        bcc     @zero
        ora     masks,x
        bcs     @store
@zero:  and     unmasks,x
@store: sta     (wptr),y
        inx                     ; where the next bit would go
        lda     wptr
        sta     next_ptr
        lda     wptr+1
        sta     next_ptr+1
        cpx     #8
        bne     @check
        ldx     #0
        inc     next_ptr
        bne     @check
        inc     next_ptr+1
        lda     next_ptr+1
        cmp     #>ring_end
        bne     @check
        lda     #>ring_start
        sta     next_ptr+1
@check: cpx     rbit            ; full when that is the next bit to send
        bne     @keep
        lda     next_ptr
        cmp     rptr
        bne     @keep
        lda     next_ptr+1
        cmp     rptr+1
        bne     @keep
        lda     overflow
        bne     @lost
        inc     overflow
        ldx     #overflow_end - overflow_text - 1
@text:  lda     overflow_text,x
        sta     screen + 80,x
        dex
        bpl     @text
@lost:  rts
@keep:  stx     wbit
        lda     next_ptr
        sta     wptr
        lda     next_ptr+1
        sta     wptr+1
        rts

next_ptr:
        .word   0
masks:  .byte   $80, $40, $20, $10, $08, $04, $02, $01
unmasks:
        .byte   $7F, $BF, $DF, $EF, $F7, $FB, $FD, $FE
hex:    .byte   "0123456789ABCDEF"
banner: .byte   "MORVANE: SENDING THE TAPE TO THE PC     "
        .byte   "BITS SENT: 000000"
banner_end:
overflow_text:
        .byte   "OVERFLOW: THE PC FELL BEHIND, WAVES LOST"
overflow_end:
