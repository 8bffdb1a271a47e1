; Interrupts on the 65816 core: BRK and COP, NMI and IRQ raised by the test at
; checkpoints, an IRQ held off by I, WAI woken with I clear and with I set,
; the same entries in emulation mode, and STP.
.p816
.smart

.segment "CODE"
Reset:
    clc
    xce
    rep #$30
    lda #$1FFF
    tcs
    sep #$30
    sed                 ; entries clear D, RTI restores it
    wdm 1
    brk $99
    wdm 2
    cop $11
    wdm 3
    cli
    wdm 4               ; test raises NMI and IRQ together
    nop
    wdm 5
    sei
    wdm 6               ; test raises IRQ while I is set
    nop
    nop
    wdm 7
    cli
    nop
    wdm 8
    wai                 ; test wakes it with an IRQ
    wdm 9
    sei
    wai                 ; woken with I set: runs on without the handler
    wdm 10
    cli
    nop
    wdm 11
    sec
    xce
    wdm 12
    brk $55
    wdm 13
    cop $66
    wdm 14
    wdm 15              ; test raises NMI
    nop
    wdm 16              ; test raises IRQ
    nop
    wdm 17
    stp
    wdm 18

Nmi:
    wdm $E1
    rti
Irq:
    wdm $E2
    rti
BrkHandler:
    wdm $E3
    rti
CopHandler:
    wdm $E4
    rti

.include "header.inc"
