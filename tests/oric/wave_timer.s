; Times 255 tape waves on CB1 with T2, rising edge to rising edge, as the ROM does:
; each result is T2's high byte at an edge, T2 having been restarted from $FFFF at
; the one before. A wave under 512 us leaves it at $FE or $FF.
        .include "via.inc"
        .include "tap_header.inc"
        tap_header "TIMER"

results = $2000

        .code
start:  sei
        lda     #$7F
        sta     VIA_IER         ; no interrupts
        lda     #$F7
        sta     VIA_DDRB
        lda     #$40            ; motor on
        sta     VIA_ORB
        lda     #$10            ; CB1 on its rising edge
        sta     VIA_PCR
        lda     #$C0            ; T2 one-shot
        sta     VIA_ACR
        lda     #$FF
        sta     VIA_T2CL
        ldx     #0
loop:   lda     VIA_ORB         ; clears CB1
wait:   lda     VIA_IFR
        and     #IFR_CB1
        beq     wait
        lda     VIA_T2CH
        ldy     #$FF
        sty     VIA_T2CH        ; restart from $FFFF
        sta     results,x
        inx
        bne     loop
done:   jmp     done
