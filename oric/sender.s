; Morvane's sender: plays the cassette, times every wave on CB1, keeps the waves as
; bits in a ring buffer, and sends them to the PC: data on PA0 (printer D0), clock on
; PA1 (printer D1, low = asserted), the PC's acknowledge latched on ACK (CA1). The clock
; is given through ORA without handshake and released through ORA with it, a write that
; clears CA1 as well (CA2 stays a plain low output: no pulse). Calls no ROM routine, so it
; runs on an Oric-1 and an Atmos alike; it takes the machine over and never returns.
;
; No register access of the link touches the CB1 flag (ORB is written once, at the
; start), so no tape edge is ever lost. Each edge is timed from a loop of 7 cycles; the
; link works only in a window after each edge that closes well before the shortest
; wave can end, so the next edge always finds that loop waiting. The window is as
; long as the learned short wave allows: when the PC is behind, more than one bit goes
; per wave at the tape's own speed. Without edges (no tape, or its end) the link runs
; in windows of its own.
;
; A wave shorter than the midpoint of the learned short and long waves is a 1, a
; longer one a 0. Both are learned from the tape, starting from the ROM's 416 and
; 624 us (its threshold 512 us), and only from waves that data could hold: a noise
; burst, a tone or a click can move neither out of its band. After a silence of
; 100 ms or more, or 64 waves in a row that no data holds, both go back to the ROM's.
; A wave right between the two means the signal is upside down (on a slow tape the
; wrong edge makes waves of half a short and half a long): the other edge is then
; timed instead.

        .macpack longbranch
        .include "via.inc"
        .include "tap_header.inc"
        tap_header "MORVANE"

CLOCK_RELEASED = $02    ; PA1 high: the clock released; PA0 is the data
SPAN         = $07C0    ; T1 from here at each edge: the wave's time; run out: silence
QUIET_WINDOW = $03      ; T2's high byte for the windows of a silent tape (about 1 ms)
ACK_WINDOWS  = 8        ; windows without an acknowledge before the clock is given again
JITTER_UNITS = 2        ; what the shortest short wave lately may lie below the learned one
MARGIN       = 19       ; the window: the shortest short wave less this, in 8 us units:
                        ; the longest stretch of the link between two looks at T2 (a
                        ; bit: about 60 us), the edge's own lateness and the jitter
                        ; (18 times an edge late now and then on a long tape)
HOUSE_EVERY  = 16       ; windows before the first housekeeping task (then house_after)
TASKS        = 5        ; the threshold, the window, the threshold, the window, the screen
TASK_BY      = 160      ; us after an edge (its T1 restart) that a task may still start

; A duration in the 8 us units that waves are measured in (the offset is the timing's own).
; ca65 takes the rest of a line as a define's argument: WAVE() only ever alone on the
; right of a constant, on a line of its own, and the constants in expressions.
.define WAVE(us) (us / 8 + 7)
W0           = WAVE(0)
W416         = WAVE(416)  ; the ROM's short wave, long wave and threshold
W512         = WAVE(512)
W624         = WAVE(624)
ROM_NEAR     = (W624 - W416) / 16
ROM_NEAR_LO  = W512 - ROM_NEAR
ROM_NEAR_HI  = W512 + ROM_NEAR
W_FAST       = WAVE(304)  ; the ROM's short wave from a deck 25% fast (333 us), less its jitter

; The waves learned from. The ROM reads 115-512 us as a 1 and 529 us and more as a 0;
; a deck within 25% of its speed plays a short wave of 333-520 us, a long one of
; 499-780 us (fast) or 666-1041 us (slow), which these bands hold with jitter to spare.
S_MIN        = WAVE(296)
S_MAX        = WAVE(560)
L_MIN        = WAVE(472)
L_MAX        = WAVE(1152)
LEARN_RUN    = 4        ; long waves beyond the short band: learned from the first four of a run
ODD_RESET    = 64       ; long waves in a row, or glitches without a short wave between: no
                        ; data (fast data has a 1 in every 10 waves, slow data in every 37)
HUSH_RESET   = 100      ; quiet windows (about 1 ms each): a silence that ends a stretch
CALM         = 8        ; window tasks (about 32 waves each) before the edge may change again
NEAR_RUN     = 4        ; waves right between short and long, within NEAR_SPAN window tasks:
NEAR_SPAN    = 3        ; the wrong edge

.ifndef RING_START
RING_START = $0B00
.endif
ring_start = RING_START ; the ring: every byte from here up to the character set
screen     = $BB80      ; the text screen, 40 columns

; zero page: the machine is ours
wptr     = $00          ; where the next wave's bit goes: byte, then its mask
wmask    = $02
rptr     = $03          ; the next bit to send
rmask    = $05
sent     = $06          ; bits sent, 24 bits, low byte first
ring_top = $09          ; the page just past the ring
state    = $0A          ; where the link goes on at the next window
wave     = $0C          ; the last wave, in 8 us units
thr      = $0D          ; short below, long from here
near     = $0E          ; this close to thr: the wrong edge
short_w  = $0F          ; the learned waves (short_lo: the shortest short one lately)
long_w   = $10
pcr_now  = $11
calm     = $13          ; window tasks before the edge may change again
house    = $15
task     = $16
digit    = $17
overflow = $18          ; nonzero once the ring has overflowed
shown    = $19          ; characters of the overflow message on the screen
win_hi   = $1A          ; T2's high byte for the window after an edge
ack_wait = $1B          ; windows since the clock was given
tmp      = $1C
probe    = $1F
odd      = $20          ; waves too short for data since the last short wave
lrun     = $21          ; waves in a row read as long
hush     = $22          ; quiet windows since the last edge (stops at 255); nonzero: a silence
nears    = $23          ; waves right between short and long, in this span
span     = $24          ; window tasks left in this span
short_lo = $25
near_lo  = $26          ; below: short; from near_hi: long; between: neither
near_hi  = $27
after_put = $28         ; where the edge's work goes on once its bit is in the ring
lost     = $2A          ; waves lost to a full ring, 24 bits, low byte first
release  = $2D          ; what releases the clock: the bit on PA0, PA1 high
rbyte    = $2E          ; the reader's byte, shifted, with an end mark (0: read by rmask)
sent_seen = $2F         ; sent's low byte at the last window without an acknowledge

; What the PC side may read of the sender's state (its label file, sender_labels.h).
        .export wptr, wmask, rptr, rmask, rbyte, sent, ring_top, overflow, lost, ring_start
; and the wave constants, which a test checks against their microseconds
        .export W0, W416, W512, W624, ROM_NEAR, ROM_NEAR_LO, ROM_NEAR_HI, W_FAST, S_MIN, S_MAX, L_MIN, L_MAX, MARGIN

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
        sta     pcr_now
        lda     #$00
        sta     VIA_ACR         ; both timers one-shot
        lda     #CLOCK_RELEASED
        sta     VIA_ORAN
        lda     #$FF
        sta     VIA_DDRA
        lda     #$F7
        sta     VIA_DDRB
        lda     #$50            ; the motor turns; STROBE high (not wired)
        sta     VIA_ORB

        ; 16 KB machines see their memory four times over: the ring then ends below
        ; the character set's copy at 3400
        ldx     #$B4
        lda     #0
        sta     probe
        lda     #$A5
        sta     probe + $4000
        lda     probe
        cmp     #$A5
        bne     @big
        ldx     #$34
@big:   stx     ring_top

        lda     #<ring_start
        sta     wptr
        sta     rptr
        lda     #>ring_start
        sta     wptr+1
        sta     rptr+1
        lda     #$80
        sta     wmask
        sta     rmask
        ldx     #0
        stx     sent
        stx     sent+1
        stx     sent+2
        stx     overflow
        stx     shown
        stx     digit
        stx     task
        stx     lost
        stx     lost+1
        stx     lost+2
        stx     ack_wait
        stx     rbyte           ; the reader by rmask, from the ring's first bit
        stx     sent_seen
        stx     odd
        stx     lrun
        stx     hush
        stx     nears
        stx     ring_start      ; the first byte, cleared for its 1 bits
        lda     #HOUSE_EVERY
        sta     house
        lda     #NEAR_SPAN
        sta     span
        ldx     #banner_end - banner - 1
@text:  lda     banner,x
        sta     screen,x
        dex
        bpl     @text
        lda     ring_top
        cmp     #$34
        bne     @shown
        lda     #'1'
        sta     screen + 40 + 25
        lda     #'6'
        sta     screen + 40 + 26
@shown: lda     #<idle
        sta     state
        lda     #>idle
        sta     state+1
        lda     #<burst
        sta     after_put
        lda     #>burst
        sta     after_put+1
        jsr     rom_waves
        lda     #<SPAN
        sta     VIA_T1CL
        lda     #>SPAN
        sta     VIA_T1CH        ; T1 from SPAN
        lda     #$80 | IFR_CB1 | IFR_T1
        sta     VIA_IER         ; IFR bit 7: a tape edge or silence (the processor ignores it)
        lda     #IFR_CB1 | IFR_CA1
        sta     VIA_IFR

        jmp     wait_edge

; No edge for SPAN: the link runs in windows of its own, and looks for an edge
; between them. The windows count the silence's length.
quiet:  lda     VIA_IFR
        and     #IFR_CB1
        bne     edge
        lda     VIA_IFR
        and     #IFR_T2
        beq     @open           ; this window is still open
        inc     hush
        bne     @window
        dec     hush            ; (it stops at 255)
@window:
        lda     #QUIET_WINDOW
        sta     VIA_T2CH
@open:  jmp     burst

; Waiting for the next edge, in the tightest loop: it is timed within 7 us.
wait_edge:
        bit     VIA_IFR
        bpl     wait_edge
        bvs     quiet           ; T1 ran out: the tape is silent
edge:   lda     VIA_T1CL        ; the time since the last edge: low byte
        ldx     VIA_T1CH        ; high byte, 4 us later
        ldy     #>SPAN
        sty     VIA_T1CH        ; T1 again, a fixed time after the reads
        ldy     win_hi
        sty     VIA_T2CH        ; the window for the link
        ldy     #IFR_CB1
        sty     VIA_IFR
        cmp     #4              ; the low byte wrapped between the two reads
        bcs     e_high
        inx
e_high: ldy     hush            ; T1 ran out since the last edge: a silence, whatever T1
        bne     e_silent        ; reads now (it wraps every 65.536 ms)
        cpx     #>SPAN + 1
        bcs     e_silent        ; it ran out just now
        lsr     a
        lsr     a
        lsr     a
        ora     eighths,x       ; T1 / 8
        eor     #$FF            ; the wave, in 8 us units: 7 or more
e_wave: sta     wave
        cmp     near_lo
        bcs     e_not_short
        cmp     #S_MIN          ; a short wave, clearly
        jcc     e_glitch
learn_short:
        cmp     #S_MAX + 1
        bcs     e_one           ; (a slow tape's threshold may lie above the band)
        cmp     short_lo
        bcs     @low
        sta     short_lo        ; the shortest lately: the window's measure
@low:   ldx     #0
        stx     lrun
        stx     odd             ; data, maybe
        cmp     short_w         ; learn it, a step at a time
        beq     e_one
        bcs     e_up_s
        dec     short_w
        bcc     e_one
e_up_s: inc     short_w
; The wave's bit into the ring: a 1 here, a 0 at e_zero. A byte is cleared as the
; writer enters it, so only 1 bits are written.
e_one:  ldy     #0
        lda     (wptr),y
        ora     wmask
        sta     (wptr),y
        lsr     wmask
        jcs     put_byte
        jmp     (after_put)

e_silent:
        cpy     #HUSH_RESET
        bcc     @short
        jsr     rom_waves       ; a long silence: what follows is a new stretch of tape
@short: lda     #0
        sta     hush
        lda     #$FF
        jmp     e_wave

e_not_short:
        cmp     near_hi
        jcc     e_near          ; neither short nor long
e_long: inc     lrun
        bne     learn_long
        dec     lrun            ; (it stops at 255)
; A long wave short enough for a short one (a slow deck's short waves, until tune has
; moved the short wave up to them) is learned however long the run; a longer one only
; at the start of a run: deep in one, it is a tone, not data.
learn_long:
        lda     wave
        cmp     #S_MAX + 1
        bcs     @beyond
        cmp     #L_MIN
        bcc     e_zero
        bcs     @step
@beyond:
        ldx     lrun
        cpx     #LEARN_RUN + 1
        bcs     e_run
        cmp     #L_MAX + 1
        bcs     e_zero
@step:  cmp     long_w
        beq     e_zero
        bcs     e_up_l
        dec     long_w
        bcc     e_zero
e_up_l: inc     long_w
e_zero: lsr     wmask
        jcs     put_byte
        jmp     (after_put)
e_run:  cpx     #ODD_RESET
        bne     e_zero
        jsr     rom_waves       ; no data: once, at the start of the stretch
        jmp     e_zero

; Shorter than any short wave: noise. 64 of them without a short wave between: no data.
e_glitch:
        ldx     odd
        cpx     #ODD_RESET
        bcs     e_one
        inx
        stx     odd
        cpx     #ODD_RESET
        bne     e_one
        jsr     rom_waves
        jmp     e_one

; Right between short and long: a slow tape timed on the wrong edge makes such waves
; wherever a run of short waves meets a run of long ones. The other edge is the one to
; time once NEAR_RUN of them come within NEAR_SPAN window tasks (jitter and wow on
; either format give none so close), and at most once in a while, so that a damaged
; stretch cannot make it swing.
e_near: inc     nears
        lda     calm
        bne     e_guess
        lda     nears
        cmp     #NEAR_RUN
        bcc     e_guess
        lda     #0
        sta     nears
        lda     pcr_now
        eor     #$10
        sta     pcr_now
        sta     VIA_PCR
        lda     #<skip_edge     ; after this wave's bit, the next edge: in mid-wave
        sta     after_put
        lda     #>skip_edge
        sta     after_put+1
        lda     #CALM
        sta     calm
e_guess:
        lda     wave            ; learned as the side it is on, within the bands
        cmp     thr
        bcs     @long
        cmp     #S_MIN
        jcs     learn_short
        jmp     e_one
@long:  inc     lrun
        jne     learn_long
        dec     lrun
        jmp     learn_long


; The edge has just changed: the next, of the other kind, comes in mid-wave and only
; restarts the timing (as edge does, at the same time after it); nothing runs until
; the one after, half a wave away. A silence instead goes on as one.
skip_edge:
        lda     #<burst
        sta     after_put
        lda     #>burst
        sta     after_put+1
@wait:  bit     VIA_IFR
        bpl     @wait
        jvs     quiet           ; (a cycle later than edge: 1 us on one wave)
        lda     VIA_T1CL
        ldx     VIA_T1CH
        ldy     #>SPAN
        sty     VIA_T1CH
        ldy     #IFR_CB1
        sty     VIA_IFR
        jmp     wait_edge

; The link, until the window closes (T2) or an edge comes; now and then a small task
; first. The window is looked at often enough that, whenever it closes, the sender is
; back at wait_edge within the stretch that MARGIN allows for (about 60 us).
burst:  dec     house
        jeq     housekeeping
        jmp     (state)
link:   lda     VIA_IFR
        and     #IFR_T2 | IFR_CB1
        jne     wait_edge       ; over already: on at the next one
        jmp     (state)

; The link's states, each a jump in one page: a state is its low byte.
idle:   jmp     idle_go         ; the clock released, nothing given
unacked:
        jmp     unacked_go      ; the clock given, no acknowledge yet
retry:  jmp     retry_go        ; released after no acknowledge
        .assert >idle = >retry, error, "the link's states in one page"

; --- the clock released, nothing given: the next bit, if there is one
idle_go:
        lda     #<unacked
        sta     state
        jmp     give

; --- the clock given: wait for the acknowledge, or the window's end
asserted:
        lda     VIA_IFR
        and     #IFR_CA1 | IFR_T2 | IFR_CB1
        beq     asserted
        cmp     #IFR_CA1
        bne     r_over          ; the window is over: the acknowledge at the next one
        lda     release
        sta     VIA_ORA         ; the clock released; the handshake register clears CA1

; The reader's byte is kept in rbyte, shifted, with an end mark below its bits not yet
; given: a bit costs a shift. rbyte 0: the byte is read a bit at a time by rmask (the
; writer's byte, while it fills). Until a bit is given again, the state is unacked;
; whatever leaves without giving one makes it idle (r_wait).
give:   asl     rbyte
        beq     r_next
give_c: lda     #0
        rol     a
        sta     VIA_ORAN        ; data and clock in one write: the PC sees both at once
; The PC takes some microseconds to answer: meanwhile the release is made ready (it
; keeps the bit on PA0: a PC that was away may read its sample only then) and the bit
; counted (a bit given is always taken in the end: the clock is given again until it is).
given:  ora     #CLOCK_RELEASED
        sta     release
        inc     sent
        bne     asserted
        inc     sent+1
        bne     asserted
        inc     sent+2
        jmp     asserted
r_over: jmp     wait_edge

; By rmask (rbyte 0), or the reader's byte given whole (carry: its end mark came out).
r_next: bcs     r_done
        lda     rmask
        bmi     r_byte          ; at a byte's start: whole, if the writer is past it
r_bit:  lda     #IFR_T2 | IFR_CB1
        bit     VIA_IFR
        bne     r_wait
        ldy     #0
        lda     rmask
        cmp     wmask
        bne     @have
        lda     rptr
        cmp     wptr
        bne     @have
        lda     rptr+1
        cmp     wptr+1
        beq     r_wait          ; all given: the next when a wave comes
@have:  lda     (rptr),y
        and     rmask
        cmp     #1              ; carry: the bit
        lda     #0
        rol     a
        tax
        lda     #IFR_T2 | IFR_CB1
        bit     VIA_IFR         ; the window again, just before the clock
        bne     r_wait
        stx     VIA_ORAN        ; data and clock in one write
        txa
        lsr     rmask
        bcc     given
        ror     rmask           ; $80 again, and the byte given: rbyte its end mark alone
        ldx     #$80
        stx     rbyte
        jmp     given
r_wait: lda     #<idle
        sta     state
        jmp     wait_edge

r_done: lda     #IFR_T2 | IFR_CB1
        bit     VIA_IFR
        bne     r_ended
        inc     rptr            ; the next byte
        bne     r_byte
        inc     rptr+1
        lda     rptr+1
        cmp     ring_top
        bne     r_byte
        lda     #>ring_start
        sta     rptr+1
r_byte: lda     #IFR_T2 | IFR_CB1
        bit     VIA_IFR
        bne     r_wait          ; (rbyte 0: read by rmask at the next one)
        lda     rptr
        cmp     wptr
        bne     r_whole
        lda     rptr+1
        cmp     wptr+1
        beq     r_bit           ; the writer's byte: a bit at a time as it fills
r_whole:
        ldy     #0
        lda     (rptr),y
        sec
        rol     a               ; its first bit into carry, the end mark below the rest
        sta     rbyte
        lda     #IFR_T2 | IFR_CB1
        bit     VIA_IFR         ; (the carry kept)
        bne     @later
        jmp     give_c
@later: lda     #0              ; read by rmask from its first bit at the next window
        sta     rbyte
        beq     r_wait
r_ended:
        ror     rbyte           ; the end mark back: the next byte at the next window
        jmp     r_wait

; --- a window begins with the clock given and no acknowledge yet. Bits given since the
; last such window: the PC is there. Else one more window without an answer.
unacked_go:
        lda     #IFR_CA1
        bit     VIA_IFR
        jne     asserted        ; answered while the window was closed
        lda     sent
        cmp     sent_seen
        beq     @none
        sta     sent_seen
        lda     #0
        sta     ack_wait
        jmp     asserted
@none:  inc     ack_wait
        lda     ack_wait
        cmp     #ACK_WINDOWS
        jcc     asserted
        ; no acknowledge for that long: release, and give the clock again at the
        ; next window (the PC may have missed the release, or be busy)
        lda     release
        sta     VIA_ORAN
        lda     #<retry
        sta     state
        jmp     wait_edge

; --- released after no acknowledge: the PC may have taken the bit meanwhile; if not,
; the clock again, with the same bit, if the window is still open (else at the next)
retry_go:
        lda     VIA_IFR
        and     #IFR_CA1
        bne     @took
        lda     VIA_IFR
        and     #IFR_T2 | IFR_CB1
        jne     wait_edge       ; over already: the clock again at the next one
        lda     release
        and     #<~CLOCK_RELEASED
        sta     VIA_ORAN        ; the same bit, the clock given again
        lda     #0
        sta     ack_wait
        lda     #<unacked
        sta     state
        jmp     asserted
@took:  sta     VIA_IFR         ; CA1 clear for the next (the bit counted already)
        jmp     idle

; --- one small task at a time, between two bits
housekeeping:
        bit     VIA_IFR         ; T1 ran out: a silence, time enough
        bvs     @room
        lda     VIA_T1CH        ; else only early in the wave (T1 runs from SPAN at the
        cmp     #>SPAN          ; edge): after a long way through the edge's work, a
        bcc     @later          ; task would not leave a short wave at +25% its margin
        lda     VIA_T1CL        ; (T1 still runs: reading it clears no flag)
        cmp     #<SPAN + 1
        bcs     @later          ; (its high byte went down meanwhile)
        cmp     #<(SPAN - TASK_BY)
        bcs     @room
@later: inc     house           ; at the next wave, then
        jmp     link
@room:  ldx     task
        inx
        cpx     #TASKS
        bcc     @turn
        ldx     #0
@turn:  stx     task
        lda     house_after,x
        sta     house
        cpx     #TASKS - 1
        beq     show
        txa
        lsr     a
        jcs     window          ; tasks 1 and 3
        jmp     tune            ; tasks 0 and 2

; The screen: one more character of the overflow message while any is left to show
; (written a little at a time, so that it never holds up the timing of a wave), else
; one hex digit of the count.
show:   ldx     shown
        cpx     #overflow_end - overflow_text
        bcs     @digit
        lda     overflow
        beq     @digit
        lda     overflow_text,x
        sta     screen + 80,x
        inc     shown
        jmp     link
@digit: ldx     digit
        ldy     digit_byte,x
        lda     sent,y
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
        inx
        cpx     #6
        bcc     @next
        ldx     #0
@next:  stx     digit
        jmp     link

; The threshold from the learned waves. A long wave is at least 1.375 times a short
; one (a fast tape's are 1.5, a slow tape's 2): when the learned long wave is not, the
; waves called long are really short ones (a slow deck, from the ROM's 512 us), and
; the short wave is moved up towards them.
tune:   lda     short_w
        sec
        sbc     #W0
        lsr     a
        lsr     a
        lsr     a
        sta     tmp
        asl     a
        adc     tmp
        adc     short_w         ; the least a long wave can be
        cmp     long_w
        bcc     @real
        ldx     short_w
        cpx     #S_MAX
        bcs     @floor          ; (never out of its band)
        inc     short_w
        bcc     @floor
@real:  lda     long_w
@floor: sta     tmp
        sec
        sbc     short_w
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        sta     near            ; a sixteenth of the two waves' span, either side of thr
        lda     tmp
        clc
        adc     short_w
        ror     a
        sta     thr
        sec
        sbc     near
        sta     near_lo
        lda     thr
        clc
        adc     near
        sta     near_hi
        jmp     link

; The window, from the shortest short wave lately (short_lo); after a reset, from a
; fast deck's, until the tape's own come.
window: dec     span
        bne     @span
        lda     #NEAR_SPAN
        sta     span
        lda     #0
        sta     nears           ; the near waves counted afresh
@span:  lda     calm
        beq     @calm
        dec     calm
@calm:  lda     short_lo
        jsr     tune_window
        lda     short_w         ; the shortest wave forgotten a step at a time, so that
        clc                     ; the window follows a deck that speeds up and slows
        sbc     #JITTER_UNITS   ; down, but never above the learned short wave less
        cmp     short_lo        ; its jitter: the shortest of the next few may be that
        bcc     @top            ; short (clc: short_w less JITTER_UNITS + 1)
        inc     short_lo
@top:   jmp     link

; The ROM's waves: where the learning starts, and starts again after a silence or a
; stretch of something else.
rom_waves:
        lda     #W416
        sta     short_w
        lda     #W624
        sta     long_w
        lda     #W512
        sta     thr
        lda     #ROM_NEAR_LO
        sta     near_lo
        lda     #ROM_NEAR_HI
        sta     near_hi
        lda     #CALM
        sta     calm            ; and no change of edge while it learns again
        lda     #W_FAST         ; the window while it learns: the fastest deck's
        sta     short_lo
        ; on to the window

; The window after an edge: the short wave in A less MARGIN, in microseconds, into
; T2's latch (low byte) and win_hi. The short wave never leaves its band, so the
; window is never shorter than S_MIN less MARGIN.
tune_window:
        sec
        sbc     #MARGIN
        tax
        asl     a
        asl     a
        asl     a
        sta     VIA_T2CL
        txa
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        sta     win_hi
        rts

; The wave's byte full: on to the next. When the next byte is the reader's, the ring
; is full: this byte's 8 waves are lost (written over), counted in lost, and the screen
; says so.
put_byte:
        ror     wmask           ; $80 again
        ldx     wptr
        lda     wptr+1
        inx
        bne     @page
        clc
        adc     #1
        cmp     ring_top
        bne     @page
        lda     #>ring_start
@page:  cpx     rptr
        bne     @on
        cmp     rptr+1
        beq     @full
@on:    stx     wptr
        sta     wptr+1
@clear: ldy     #0
        tya
        sta     (wptr),y
        jmp     (after_put)
@full:  sta     overflow
        lda     lost
        clc
        adc     #8
        sta     lost
        bcc     @clear
        inc     lost+1
        bne     @clear
        inc     lost+2
        jmp     @clear

; The windows from each task to the next: the threshold and the window each every 32
; waves (as CALM and NEAR_SPAN count them), the screen every 64; a task costs the start
; of its window, so the fewer the more bits go.
house_after:
        .byte   16, 16, 16, 8, 8
        .assert * - house_after = TASKS, error, "a wait after each task"
eighths:
        .byte   $00, $20, $40, $60, $80, $A0, $C0, $E0
digit_byte:
        .byte   2, 2, 1, 1, 0, 0
hex:    .byte   "0123456789ABCDEF"
banner: .byte   "MORVANE: SENDING THE TAPE TO THE PC     "
        .byte   "BITS SENT: 000000   RAM: 48K"
banner_end:
overflow_text:
        .byte   "OVERFLOW: THE PC FELL BEHIND, WAVES LOST"
overflow_end:
code_end:

        .assert code_end <= ring_start, lderror, "the code reaches the ring: move ring_start up"
        .assert S_MIN > MARGIN, error, "a short wave in its band always leaves a window"
        .assert TASK_BY < <SPAN, error, "a task's time after the edge within T1's low byte"
