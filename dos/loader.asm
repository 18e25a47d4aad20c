; The DOS executable's loader: a 16-bit MZ program that carries the 32-bit program image,
; checks the machine, puts the image into extended memory (XMS), switches to 32-bit
; protected mode and stays resident underneath the program as its host:
;
;   - a GDT with the program's flat segments (based at its extended memory block), the
;     loader's own segments and one flat data segment based at 0;
;   - an IDT whose gates all lead here: CPU exceptions end the run with a message,
;     hardware interrupts go to the protected-mode vector the program set or, by default,
;     down to the real-mode handler in the interrupt vector table;
;   - a way down to real mode and back for each BIOS or DOS call, and for a hardware
;     interrupt that arrives in real mode while the program has a protected-mode handler
;     on its vector, a way up to that handler and back down;
;   - on every way out (the program's end, a CPU exception) everything taken is given
;     back: vectors, PIC masks, the XMS block and A20.
;
; The program reaches the loader through one far entry (api_entry), function in EBX.
;
; Built with: nasm -f bin -DPROGRAM=<flat binary of the program> -o INTRO.EXE loader.asm

cpu 386

%ifndef PROGRAM
%error "PROGRAM must name the program's flat binary"
%endif

CODE32_PROG  equ 0x08   ; the program's code: base at its block, 4 GB
DATA32_PROG  equ 0x10   ; the program's data and stack: same base, 4 GB
CODE32_HOST  equ 0x18   ; the loader's 32-bit code: base at the loader
CODE16_HOST  equ 0x20   ; the loader's 16-bit code, for the way down to real mode
DATA16_HOST  equ 0x28   ; the loader's data: base at the loader, 64 KB
DATA32_FLAT  equ 0x30   ; all memory from address 0

RM_STACK_BYTES equ 8192   ; the real-mode stack: one frame for each nesting of the way down
RM_FRAME_BYTES equ 2048
TRANSFER_BYTES equ 16384  ; conventional memory for DOS file reads and names

; Exit codes of the loader's own refusals (the program's own code ends with 0).
EXIT_NO386     equ 2
EXIT_V86       equ 3
EXIT_NOXMS     equ 4
EXIT_NOMEM     equ 5
EXIT_A20       equ 6
EXIT_BADIMAGE  equ 7
EXIT_DOSMEM    equ 8
EXIT_FAULT     equ 9

; The header the program's image starts with (see start.asm).
HDR_MAGIC      equ 0
HDR_ENTRY      equ 4
HDR_FILE_BYTES equ 8
HDR_MEM_BYTES  equ 12
HDR_STACK_TOP  equ 16

; From real mode (DS = the loader, interrupts off) to 32-bit code at `target`: NT cleared
; (an IRETD with NT set would be a task return), the tables loaded again (a BIOS call may
; have loaded its own), PE set.
%macro TO_PROTECTED_MODE 1
        call clear_nt
        lgdt [gdtr]
        lidt [pm_idtr]
        mov eax, cr0
        or al, 1
        mov cr0, eax
        jmp dword CODE32_HOST:%1
%endmacro

; ---------------------------------------------------------------------------------------
; The MZ header: no relocations, CS:IP at the start of the image, the stack in the image.
section mzhdr start=0
bits 16
mz:
        db 'MZ'
        dw file_bytes % 512
        dw (file_bytes + 511) / 512
        dw 0                            ; relocations
        dw 2                            ; header paragraphs
        dw extra_paras                  ; minimum paragraphs after the image
        dw extra_paras                  ; maximum: no more than that
        dw 0                            ; SS (relative)
        dw boot_stack_top               ; SP
        dw 0                            ; checksum
        dw start                        ; IP
        dw 0                            ; CS (relative)
        dw 0x1C                         ; relocation table offset
        dw 0                            ; overlay
        times 32 - ($ - mz) db 0

section image vstart=0 follows=mzhdr align=16
image_start:

; ---------------------------------------------------------------------------------------
; Data shared with the program: the block the program is given in EBX at its entry.
; Its layout is mirrored in host.h (LoaderInfo).
align 4
info:
info_magic      dd 'DHST'
info_api_off    dd api_entry
info_api_sel    dw CODE32_HOST
info_psp        dw 0
info_base       dd 0                    ; linear address of the program's offset 0
info_loader     dd 0                    ; linear address of the loader
info_env        dw 0
info_xfer_seg   dw 0                    ; real-mode segment of the transfer buffer
info_xfer_bytes dd TRANSFER_BYTES
info_code_sel   dw CODE32_PROG
info_data_sel   dw DATA32_PROG
info_block_kb   dd 0                    ; size of the XMS block
info_flat_sel   dw DATA32_FLAT
info_pad        dw 0

; The real-mode call block (the DPMI real-mode call structure) and its vector.
align 4
rm_regs         times 50 db 0
rm_vector       db 0
rm_exit_code    db 0

align 4
rm_target       dd 0                    ; far address of the real-mode handler called
xms_entry       dd 0
xms_handle      dw 0
                dw 0
block_linear    dd 0                    ; the locked block's address, before alignment
xms_a20         db 0                    ; 1 when our local enable of A20 is in force
loader_seg      dw 0
rm_sp           dw 0                    ; top of the next free real-mode stack frame
rm_stack_top    dw 0
pic_mask1       db 0
pic_mask2       db 0

align 4
pm_esp          dd 0                    ; the program's stack while it is in real mode
pm_ss           dw 0
                dw 0
exit_esp        dd 0                    ; the stack the exit path takes
exit_ss         dw DATA32_PROG
                dw 0
prog_entry      dd 0
prog_entry_sel  dw CODE32_PROG
                dw 0

; XMS move: length, source handle and offset, destination handle and offset.
align 4
xms_move:
xm_length       dd 0
xm_src_handle   dw 0
xm_src_offset   dd 0
xm_dst_handle   dw 0
xm_dst_offset   dd 0

; The message the exit path writes to standard error ($-free, with its length).
msg_len         dw 0
msg_buf         times 160 db 0

; For each vector: the protected-mode handler (offset, selector), whether its real-mode
; vector points up to us, the real-mode vector it replaced, and whether an interrupt
; through it is in progress.
align 4
pm_vectors      times 256 dd 0, 0
rm_saved        times 16 dd 0           ; for the 16 hardware interrupt vectors
rm_hooked       times 16 db 0
in_irq          times 256 db 0

align 8
gdt:
        dq 0
        dw 0xFFFF, 0
        db 0, 0x9A, 0xCF, 0             ; CODE32_PROG
        dw 0xFFFF, 0
        db 0, 0x92, 0xCF, 0             ; DATA32_PROG
        dw 0xFFFF, 0
        db 0, 0x9A, 0x40, 0             ; CODE32_HOST
        dw 0xFFFF, 0
        db 0, 0x9A, 0x00, 0             ; CODE16_HOST
        dw 0xFFFF, 0
        db 0, 0x92, 0x00, 0             ; DATA16_HOST
        dw 0xFFFF, 0
        db 0, 0x92, 0xCF, 0             ; DATA32_FLAT
gdt_end:

align 4
        dw 0
gdtr    dw gdt_end - gdt - 1
        dd 0
        dw 0
pm_idtr dw 256 * 8 - 1
        dd 0
        dw 0
rm_idtr dw 0x3FF
        dd 0

; ---------------------------------------------------------------------------------------
; Messages for the refusals: one line each, on standard error.
s_no386  db 'INTRO needs a 386 or later processor.', 13, 10, 0
s_v86    db 'INTRO cannot run in virtual-8086 mode (EMM386, QEMM, Windows); use HIMEM only.'
         db 13, 10, 0
s_noxms  db 'INTRO needs an XMS driver (HIMEM.SYS) for extended memory.', 13, 10, 0
s_nomem1 db 'INTRO needs ', 0
s_nomem2 db ' KB of extended memory; the XMS driver has ', 0
s_nomem3 db ' KB free.', 13, 10, 0
s_a20    db 'INTRO could not enable the A20 line through the XMS driver.', 13, 10, 0
s_image  db 'INTRO.EXE is damaged: its program image is missing.', 13, 10, 0
s_dosmem db 'INTRO has too little conventional memory.', 13, 10, 0
s_fault  db 'INTRO: CPU exception ', 0
s_at     db ' at ', 0
s_code   db ', error ', 0
s_irq    db 'INTRO: unexpected interrupt ', 0
s_end    db '.', 13, 10, 0

exc_names:
        dw n0, n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12, n13, n14, n15, n16, n17
n0  db ' (divide error)', 0
n1  db ' (debug)', 0
n2  db ' (NMI)', 0
n3  db ' (breakpoint)', 0
n4  db ' (overflow)', 0
n5  db ' (bound range)', 0
n6  db ' (invalid opcode)', 0
n7  db ' (no coprocessor)', 0
n8  db ' (double fault)', 0
n9  db ' (coprocessor segment overrun)', 0
n10 db ' (invalid TSS)', 0
n11 db ' (segment not present)', 0
n12 db ' (stack fault)', 0
n13 db ' (general protection)', 0
n14 db ' (page fault)', 0
n15 db '', 0
n16 db ' (coprocessor error)', 0
n17 db ' (alignment check)', 0

; ---------------------------------------------------------------------------------------
; Real-mode start.
bits 16
start:
        mov ax, cs
        mov ds, ax
        mov [loader_seg], ax
        mov [info_psp], es
        mov ax, [es:0x2C]
        mov [info_env], ax
        cld

        ; A 386: on an 8086 flag bits 12-15 stay set, on a 286 in real mode they stay clear.
        pushf
        pop bx
        mov ax, bx
        and ax, 0x0FFF
        push ax
        popf
        pushf
        pop ax
        and ax, 0xF000
        cmp ax, 0xF000
        je .no386
        mov ax, 0x7000
        push ax
        popf
        pushf
        pop ax
        push bx
        popf
        test ax, 0x7000
        jz .no386

        ; Real mode, not virtual-8086: the PE bit of the machine status word reads set in
        ; virtual-8086 mode, where this loader cannot take the processor.
        smsw ax
        test al, 1
        jnz .v86

        ; The program image.
        mov ax, cs
        add ax, (payload_start - image_start) / 16
        mov es, ax
        cmp dword [es:HDR_MAGIC], 'IN32'
        jne .badimage
        mov eax, [es:HDR_FILE_BYTES]
        cmp eax, payload_bytes
        ja .badimage
        mov eax, [es:HDR_ENTRY]
        mov [prog_entry], eax
        mov eax, [es:HDR_STACK_TOP]
        mov [exit_esp], eax

        ; XMS.
        mov ax, 0x4300
        int 0x2F
        cmp al, 0x80
        jne .noxms
        push es
        mov ax, 0x4310
        int 0x2F
        mov [xms_entry], bx
        mov [xms_entry + 2], es
        pop es

        ; The program's memory in KB, with 4 KB to align its base.
        mov eax, [es:HDR_MEM_BYTES]
        add eax, 4096 + 1023
        shr eax, 10
        mov [info_block_kb], eax
        mov ah, 0x08
        call far [xms_entry]
        cmp ax, [info_block_kb]
        jb .nomem
        mov ah, 0x09
        mov dx, [info_block_kb]
        call far [xms_entry]
        test ax, ax
        jz .nomem_free0
        mov [xms_handle], dx
        mov ah, 0x0C
        mov dx, [xms_handle]
        call far [xms_entry]
        test ax, ax
        jz .nomem_free
        shl edx, 16
        mov dx, bx
        mov [block_linear], edx
        add edx, 4095
        and edx, ~4095
        mov [info_base], edx
        mov ah, 0x05
        call far [xms_entry]
        test ax, ax
        jz .a20
        mov byte [xms_a20], 1

        ; The image into the block, at the aligned base.
        mov eax, [es:HDR_FILE_BYTES]
        inc eax
        and eax, ~1
        mov [xm_length], eax
        mov word [xm_src_handle], 0
        mov ax, es
        shl eax, 16
        mov [xm_src_offset], eax
        mov ax, [xms_handle]
        mov [xm_dst_handle], ax
        mov eax, [info_base]
        sub eax, [block_linear]
        mov [xm_dst_offset], eax
        mov si, xms_move
        mov ah, 0x0B
        call far [xms_entry]
        test ax, ax
        jz .badimage_free

        ; The image is in place: the conventional memory it took holds the real-mode stack
        ; and the transfer buffer now, and DOS gets back the rest.
        mov ax, cs
        add ax, (payload_start - image_start) / 16
        mov [info_xfer_seg], ax
        mov word [rm_stack_top], payload_start + TRANSFER_BYTES + RM_STACK_BYTES
        mov ax, [rm_stack_top]
        mov [rm_sp], ax
        mov es, [info_psp]
        mov bx, cs
        sub bx, [info_psp]
        add bx, (payload_start - image_start + TRANSFER_BYTES + RM_STACK_BYTES) / 16
        mov ah, 0x4A
        int 0x21
        jc .dosmem
        mov ax, cs
        mov ss, ax
        mov sp, [rm_stack_top]

        ; Ctrl+C and critical errors must not end the program behind the loader's back:
        ; DOS puts both vectors back from the PSP when the program ends.
        mov ax, 0x2523
        mov dx, ctrl_c
        int 0x21
        mov ax, 0x2524
        mov dx, critical_error
        int 0x21

        call build_tables
        in al, 0x21
        mov [pic_mask1], al
        in al, 0xA1
        mov [pic_mask2], al

        ; Up, for good.
        cli
        TO_PROTECTED_MODE pm_start

.no386:
        mov si, s_no386
        mov al, EXIT_NO386
        jmp refuse
.v86:
        mov si, s_v86
        mov al, EXIT_V86
        jmp refuse
.noxms:
        mov si, s_noxms
        mov al, EXIT_NOXMS
        jmp refuse
.badimage_free:
        call xms_give_back
.badimage:
        mov si, s_image
        mov al, EXIT_BADIMAGE
        jmp refuse
.a20:
        call xms_give_back
        mov si, s_a20
        mov al, EXIT_A20
        jmp refuse
.dosmem:
        call xms_give_back
        mov si, s_dosmem
        mov al, EXIT_DOSMEM
        jmp refuse
.nomem_free:
        call xms_give_back
.nomem_free0:
        mov ah, 0x08
        call far [xms_entry]
.nomem:
        ; AX: the largest free block in KB.
        push ax
        mov si, s_nomem1
        call print_err
        mov eax, [info_block_kb]
        call print_dec
        mov si, s_nomem2
        call print_err
        pop ax
        movzx eax, ax
        call print_dec
        mov si, s_nomem3
        mov al, EXIT_NOMEM
        jmp refuse

; SI: the message, AL: the exit code.
refuse:
        push ax
        call print_err
        pop ax
        mov ah, 0x4C
        int 0x21

; Writes the zero-ended string at DS:SI to standard error.
print_err:
        push ax
        push bx
        push cx
        push dx
        mov dx, si
        xor cx, cx
.len:
        cmp byte [si], 0
        je .write
        inc si
        inc cx
        jmp .len
.write:
        mov ah, 0x40
        mov bx, 2
        int 0x21
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; Writes EAX in decimal to standard error.
print_dec:
        push bp
        mov bp, sp
        sub sp, 12
        mov si, bp
        dec si
        mov byte [ss:si], 0
        mov ecx, 10
.digit:
        xor edx, edx
        div ecx
        add dl, '0'
        dec si
        mov [ss:si], dl
        test eax, eax
        jnz .digit
        push ds
        push ss
        pop ds
        call print_err
        pop ds
        mov sp, bp
        pop bp
        ret

; Unlocks and frees the XMS block and takes back our enable of A20.
xms_give_back:
        cmp byte [xms_a20], 0
        je .no_a20
        mov ah, 0x06
        call far [xms_entry]
        mov byte [xms_a20], 0
.no_a20:
        cmp word [xms_handle], 0
        je .done
        mov ah, 0x0D
        mov dx, [xms_handle]
        call far [xms_entry]
        mov ah, 0x0A
        mov dx, [xms_handle]
        call far [xms_entry]
        mov word [xms_handle], 0
.done:
        ret

; Clears the NT flag: an IRETD with NT set would be a task return.
clear_nt:
        pushf
        pop ax
        and ax, 0xBFFF
        push ax
        popf
        ret

; Ctrl+C: carry on (IRET tells DOS to go on with the call).
ctrl_c:
        iret
; A critical error: fail the call (AL=3), so the program sees an error.
critical_error:
        mov al, 3
        iret

; Fills in the descriptors' bases, the table registers, the far jumps to real mode and
; the IDT.
build_tables:
        xor eax, eax
        mov ax, cs
        shl eax, 4
        mov [info_loader], eax
        mov ebx, [info_base]
        mov di, gdt + CODE32_PROG
        call set_base
        mov di, gdt + DATA32_PROG
        call set_base
        mov ebx, eax
        mov di, gdt + CODE32_HOST
        call set_base
        mov di, gdt + CODE16_HOST
        call set_base
        mov di, gdt + DATA16_HOST
        call set_base
        mov ebx, eax
        add ebx, gdt
        mov [gdtr + 2], ebx
        mov ebx, eax
        add ebx, idt
        mov [pm_idtr + 2], ebx
        mov ax, cs
        mov [down_seg], ax
        ; IDT: gate v leads to stub v; every protected-mode vector starts at its default.
        mov di, idt
        mov si, pm_vectors
        mov bx, int_stubs
        xor cx, cx
.gate:
        mov [di], bx
        mov word [di + 2], CODE32_HOST
        mov word [di + 4], 0x8E00
        mov word [di + 6], 0
        call default_vector
        mov [si], edx
        mov dword [si + 4], CODE32_HOST
        add di, 8
        add si, 8
        add bx, INT_STUB_BYTES
        inc cx
        cmp cx, 256
        jb .gate
        ret

; EDX: the default protected-mode handler of vector CX: the reflector for a hardware
; interrupt vector, the fault handler for the rest.
default_vector:
        call irq_index
        jc .not_irq
        movzx edx, al
        imul edx, REFLECT_STUB_BYTES
        add edx, reflect_stubs
        ret
.not_irq:
        mov edx, fault_handler
        ret

; AL: the index 0-15 of hardware interrupt vector CX (8-15, 70h-77h); carry when CX is
; none of them.
irq_index:
        mov ax, cx
        sub ax, 8
        cmp ax, 8
        jb .yes
        mov ax, cx
        sub ax, 0x70 - 8
        cmp ax, 8
        jb .no
        cmp ax, 16
        jb .yes
.no:
        stc
        ret
.yes:
        clc
        ret

; Puts base EBX into the descriptor at DS:DI.
set_base:
        mov [di + 2], bx
        push ebx
        shr ebx, 16
        mov [di + 4], bl
        mov [di + 7], bh
        pop ebx
        ret

; ---------------------------------------------------------------------------------------
; Real-mode side of the way down. Entered from rm_down16 with CS = the loader, interrupts
; off, BL = what to do: 0 a real-mode interrupt call through rm_regs, 1 a reflected
; hardware interrupt on vector BH, 2 the end of the run, 3 back from a protected-mode
; handler to the real-mode code it interrupted (its stack in CX:DX).
rm_side:
        mov ax, cs
        mov ds, ax
        cmp bl, 3
        je rm_hook_back
        mov es, ax
        mov ss, ax
        mov sp, [rm_sp]
        sub word [rm_sp], RM_FRAME_BYTES
        lidt [rm_idtr]
        cmp bl, 1
        je rm_reflect
        cmp bl, 2
        je rm_exit

; The real-mode interrupt call: registers from rm_regs, the handler entered as INT
; enters it (flags pushed, interrupts off), and the registers it leaves written back.
rm_call:
        xor ax, ax
        mov es, ax
        movzx bx, byte [rm_vector]
        shl bx, 2
        mov eax, [es:bx]
        mov [rm_target], eax
        push word [rm_regs + 36]        ; ds
        mov ax, [rm_regs + 32]
        and ax, 0x0CD5                  ; the status flags and DF of the caller
        or ax, 0x0202                   ; interrupts on while the call runs
        push ax
        mov es, [rm_regs + 34]
        mov fs, [rm_regs + 38]
        mov gs, [rm_regs + 40]
        mov edi, [rm_regs + 0]
        mov esi, [rm_regs + 4]
        mov ebp, [rm_regs + 8]
        mov ebx, [rm_regs + 16]
        mov edx, [rm_regs + 20]
        mov ecx, [rm_regs + 24]
        mov eax, [rm_regs + 28]
        popf
        pop ds
        pushf
        cli
        call far [cs:rm_target]
        pushf
        cli
        push ds
        push cs
        pop ds
        mov [rm_regs + 0], edi
        mov [rm_regs + 4], esi
        mov [rm_regs + 8], ebp
        mov [rm_regs + 16], ebx
        mov [rm_regs + 20], edx
        mov [rm_regs + 24], ecx
        mov [rm_regs + 28], eax
        pop word [rm_regs + 36]
        pop word [rm_regs + 32]
        mov [rm_regs + 34], es
        mov [rm_regs + 38], fs
        mov [rm_regs + 40], gs
        jmp rm_up

; A hardware interrupt that came in protected mode, to its real-mode handler.
rm_reflect:
        xor ax, ax
        mov es, ax
        movzx bx, bh
        shl bx, 2
        mov eax, [es:bx]
        mov [rm_target], eax
        pushf
        call far [rm_target]
        cli
        push cs
        pop ds

; Back up to protected mode, to the caller of pm_down.
rm_up:
        add word [rm_sp], RM_FRAME_BYTES
        TO_PROTECTED_MODE pm_back

; The end of the run: everything given back, the message if any, the exit code to DOS.
rm_exit:
        mov sp, [rm_stack_top]
        call unhook_all
        mov al, [pic_mask1]
        out 0x21, al
        mov al, [pic_mask2]
        out 0xA1, al
        sti
        call xms_give_back
        cmp word [msg_len], 0
        je .quit
        cmp byte [rm_exit_code], EXIT_FAULT
        jne .write
        mov ax, 0x0003                  ; a readable screen: the run may have faded it black
        int 0x10
.write:
        mov ah, 0x40
        mov bx, 2
        mov cx, [msg_len]
        mov dx, msg_buf
        int 0x21
.quit:
        mov al, [rm_exit_code]
        mov ah, 0x4C
        int 0x21

; Puts every hooked real-mode vector back (interrupts off).
unhook_all:
        xor ax, ax
        mov es, ax
        xor si, si
.next:
        cmp byte [rm_hooked + si], 0
        je .skip
        mov cx, si
        call irq_vector
        shl bx, 2
        mov di, si
        shl di, 2
        mov eax, [rm_saved + di]
        mov [es:bx], eax
        mov byte [rm_hooked + si], 0
.skip:
        inc si
        cmp si, 16
        jb .next
        ret

; BX: the vector of hardware interrupt index CX (0-15).
irq_vector:
        mov bx, cx
        add bx, 8
        cmp cx, 8
        jb .done
        add bx, 0x70 - 16
.done:
        ret

; ---------------------------------------------------------------------------------------
; Real-mode entries for the hardware interrupt vectors the program took: up to its
; protected-mode handler and back down.
%assign i 0
rm_hooks:
%rep 16
        push ax
        mov al, i
        jmp near rm_hook_common
%assign i i+1
%endrep
RM_HOOK_BYTES equ 6

rm_hook_common:
        push ds
        push es
        push fs
        push gs
        pushad
        push cs
        pop ds
        movzx cx, al
        call irq_vector
        mov bh, bl                      ; BH: the vector
        mov cx, ss
        mov dx, sp
        TO_PROTECTED_MODE pm_hook_up

rm_hook_back:
        lidt [rm_idtr]
        mov ss, cx
        mov sp, dx
        popad
        pop gs
        pop fs
        pop es
        pop ds
        pop ax
        iret

; ---------------------------------------------------------------------------------------
; 16-bit protected mode: the way down. CS = CODE16_HOST; the far jumps at the end carry
; the loader's real-mode segment (patched in build_tables).
rm_down16:
        mov ax, DATA16_HOST
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
        mov eax, cr0
        and al, 0xFE
        mov cr0, eax
        db 0xEA
        dw rm_side
down_seg dw 0

; ---------------------------------------------------------------------------------------
; 32-bit protected mode. CS = CODE32_HOST.
bits 32

; The first arrival: the program's segments, its stack, and its entry with EBX = info.
pm_start:
        mov ax, DATA32_PROG
        mov ss, ax
        mov esp, [cs:exit_esp]          ; the stack top from the image's header
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ebx, [cs:info_loader]       ; the information block, as a program offset
        add ebx, info
        sub ebx, [cs:info_base]
        pushfd
        and dword [esp], ~0x4000
        popfd
        sti
        jmp far [cs:prog_entry]

; Down to real mode and back: BL = what to do there (see rm_side), BH = its vector.
; Entered with interrupts off and DS = DATA16_HOST; returns with DS = DATA16_HOST and
; ES, FS, GS undefined (the caller saved them). EBX is kept.
pm_down:
        push dword [pm_esp]
        push dword [pm_ss]
        mov [pm_esp], esp
        mov [pm_ss], ss
        jmp CODE16_HOST:rm_down16
pm_back:
        mov ax, DATA16_HOST
        mov ds, ax
        lss esp, [pm_esp]
        pop dword [pm_ss]
        pop dword [pm_esp]
        ret

; A hardware interrupt that came in real mode, to the protected-mode handler of vector
; BH; CX:DX the real-mode stack to go back to.
pm_hook_up:
        mov ax, DATA16_HOST
        mov ds, ax
        lss esp, [pm_esp]
        push ecx
        push edx
        mov ax, DATA32_PROG
        mov es, ax
        mov fs, ax
        mov gs, ax
        movzx eax, bh
        mov byte [in_irq + eax], 1
        push eax
        pushfd                          ; an interrupt frame back to us
        push cs
        push dword .back
        push dword [pm_vectors + eax * 8 + 4]
        push dword [pm_vectors + eax * 8]
        mov ax, DATA32_PROG
        mov ds, ax
        retf
.back:
        cli
        mov ax, DATA16_HOST
        mov ds, ax
        pop eax
        mov byte [in_irq + eax], 0
        pop edx
        pop ecx
        mov bl, 3
        jmp CODE16_HOST:rm_down16

; The IDT's stubs: each pushes its vector and goes to int_common.
INT_STUB_BYTES equ 10
int_stubs:
%assign v 0
%rep 256
        push strict dword v
        jmp near int_common
%assign v v+1
%endrep

; Default protected-mode handlers of the hardware interrupt vectors: down to the
; real-mode handler.
REFLECT_STUB_BYTES equ 10
reflect_stubs:
%assign i 0
%rep 16
%if i < 8
        push strict dword 8 + i
%else
        push strict dword 0x70 + i - 8
%endif
        jmp near reflect_common
%assign i i+1
%endrep

reflect_common:
        push ds
        push es
        push fs
        push gs
        pushad
        mov ax, DATA16_HOST
        mov ds, ax
        mov bh, [esp + 48]
        mov bl, 1
        call pm_down
        popad
        pop gs
        pop fs
        pop es
        pop ds
        add esp, 4
        iretd

; Every gate: [esp] the vector, then an error code for some exceptions, then the frame.
int_common:
        push eax
        push ds
        mov ax, DATA16_HOST
        mov ds, ax
        mov eax, [esp + 8]
        cmp eax, 8
        jb .exception
        cmp eax, 16
        jb .master
        cmp eax, 0x70
        jb .exception
        cmp eax, 0x78
        jb .irq
        jmp .exception
.master:
        ; Vectors 8-15 are also those of IRQs 0-7: an interrupt is one whose bit is set in
        ; the first PIC's in-service register and that is not already being handled.
        cmp byte [in_irq + eax], 0
        jne .exception
        mov al, 0x0B
        out 0x20, al
        in al, 0x20
        mov ah, al
        mov al, 0x0A                    ; the PIC reads its request register by default
        out 0x20, al
        mov al, [esp + 8]
        sub al, 8
        push ecx
        mov cl, al
        shr ah, cl
        pop ecx
        test ah, 1
        jnz .irq
        mov eax, [esp + 8]
        cmp eax, 15
        jne .exception
        ; IRQ 7 without its in-service bit: a spurious interrupt, which takes no EOI.
        pop ds
        pop eax
        add esp, 4
        iretd
.irq:
        mov eax, [esp + 8]
        mov byte [in_irq + eax], 1
        pushfd
        push cs
        push dword .back
        push dword [pm_vectors + eax * 8 + 4]
        push dword [pm_vectors + eax * 8]
        retf
.back:
        cli
        push eax
        push ds
        mov ax, DATA16_HOST
        mov ds, ax
        mov eax, [esp + 16]
        mov byte [in_irq + eax], 0
        pop ds
        pop eax
        pop ds
        pop eax
        add esp, 4
        iretd
.exception:
        ; A handler the program set on this vector, or the fault handler; on vectors 8-15
        ; a CPU exception always ends the run (their handlers are for the IRQs).
        mov eax, [esp + 8]
        cmp eax, 8
        jb .set
        cmp eax, 16
        jb fault_handler
.set:
        cmp dword [pm_vectors + eax * 8], fault_handler
        jne .chain
        cmp dword [pm_vectors + eax * 8 + 4], CODE32_HOST
        je fault_handler
.chain:
        push dword [pm_vectors + eax * 8 + 4]
        push dword [pm_vectors + eax * 8]
        mov eax, [esp + 8 + 4]
        mov ds, [esp + 8]
        retf 12

; A CPU exception (or an interrupt with no handler): the message, then the exit path.
; Stack: ds, eax, vector, [error code], eip, cs, eflags.
fault_handler:
        mov ax, DATA16_HOST
        mov ds, ax
        mov es, ax
        mov ebp, esp
        mov ebx, [ss:ebp + 8]           ; the vector
        mov edi, msg_buf
        cld
        cmp ebx, 32
        jb .cpu
        mov esi, s_irq
        call put_str
        mov eax, ebx
        mov cl, 2
        call put_hex
        mov al, 'h'
        stosb
        jmp .end
.cpu:
        mov esi, s_fault
        call put_str
        mov eax, ebx
        mov cl, 2
        call put_hex
        mov al, 'h'
        stosb
        cmp ebx, 17
        ja .noname
        movzx esi, word [exc_names + ebx * 2]
        call put_str
.noname:
        ; Exceptions 8, 10-14 and 17 push an error code.
        xor edx, edx
        cmp ebx, 8
        je .err
        cmp ebx, 17
        je .err
        cmp ebx, 10
        jb .frame
        cmp ebx, 14
        ja .frame
.err:
        mov edx, 4
.frame:
        lea ecx, [ebp + 12 + edx]
        mov esi, s_at
        call put_str
        mov eax, [ss:ecx + 4]
        mov cl, 4
        call put_hex
        mov al, ':'
        stosb
        lea ecx, [ebp + 12 + edx]
        mov eax, [ss:ecx]
        mov cl, 8
        call put_hex
        test edx, edx
        jz .end
        mov esi, s_code
        call put_str
        mov eax, [ss:ebp + 12]
        mov cl, 4
        call put_hex
.end:
        mov esi, s_end
        call put_str
        sub edi, msg_buf
        mov [msg_len], di
        mov al, EXIT_FAULT
        jmp pm_exit

; Appends the zero-ended string at DS:ESI to ES:EDI.
put_str:
        lodsb
        test al, al
        jz .done
        stosb
        jmp put_str
.done:
        ret

; Appends the low CL hex digits of EAX to ES:EDI.
put_hex:
        push edx
        movzx ecx, cl
        mov edx, eax
        push ecx
        shl ecx, 2
        neg ecx
        add ecx, 32
        shl edx, cl                     ; the wanted digits to the top
        pop ecx
.digit:
        rol edx, 4
        mov al, dl
        and al, 15
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:
        stosb
        loop .digit
        pop edx
        ret

; The end of the run with exit code AL: on the stack kept for it, down for good.
pm_exit:
        cli
        mov bx, DATA16_HOST
        mov ds, bx
        mov [rm_exit_code], al
        lss esp, [exit_esp]
        mov bl, 2
        call pm_down                    ; does not return

; ---------------------------------------------------------------------------------------
; The program's far entry. EBX: the function; EAX, EDX, ECX: its arguments. Returns in
; EAX (and EDX); keeps every other register.
;   0 exit: AL the code; EDX:ECX a message (program offset and length) or ECX = 0
;   1 real-mode interrupt AL with the call block at DS:EDX
;   2 get vector AL: EAX offset, EDX selector
;   3 set vector AL to ECX:EDX (selector:offset)
;   4 limit of the program's code and data segments: EAX the last offset they reach
api_entry:
        cmp ebx, 4
        je api_set_limit
        cmp ebx, 1
        je api_rm_int
        cmp ebx, 2
        je api_get_vector
        cmp ebx, 3
        je api_set_vector
        test ebx, ebx
        jz api_exit
        or eax, -1
        retf

; The new limit (page-granular) goes into both descriptors; every segment register is
; loaded again so that it takes it: DS, ES, FS, GS and SS here, CS by the far return.
api_set_limit:
        push ds
        push ebx
        push eax
        pushfd
        cli
        mov bx, DATA16_HOST
        mov ds, bx
        shr eax, 12
        mov [gdt + CODE32_PROG], ax
        mov [gdt + DATA32_PROG], ax
        shr eax, 16
        and al, 0x0F
        or al, 0xC0
        mov [gdt + CODE32_PROG + 6], al
        mov [gdt + DATA32_PROG + 6], al
        push es
        pop es
        push fs
        pop fs
        push gs
        pop gs
        push ss
        pop ss
        popfd
        pop eax
        pop ebx
        pop ds
        retf

api_exit:
        cli
        mov esi, edx
        mov dx, DATA16_HOST
        mov es, dx
        cmp ecx, 160
        jbe .fits
        mov ecx, 160
.fits:
        mov [es:msg_len], cx
        mov edi, msg_buf
        cld
        rep movsb
        jmp pm_exit

api_rm_int:
        push ebx
        push ecx
        push esi
        push edi
        push ebp
        push ds
        push es
        push fs
        push gs
        pushfd
        cli
        cld
        mov bx, DATA16_HOST
        mov es, bx
        mov [es:rm_vector], al
        mov esi, edx
        mov edi, rm_regs
        mov ecx, 50
        rep movsb
        mov ds, bx
        mov bl, 0
        push edx
        call pm_down
        pop edi
        mov es, [esp + 4 + 12]          ; the caller's DS
        mov esi, rm_regs
        mov ecx, 50
        cld
        rep movsb
        popfd
        pop gs
        pop fs
        pop es
        pop ds
        pop ebp
        pop edi
        pop esi
        pop ecx
        pop ebx
        retf

api_get_vector:
        push ds
        push ebx
        mov bx, DATA16_HOST
        mov ds, bx
        movzx ebx, al
        mov eax, [pm_vectors + ebx * 8]
        mov edx, [pm_vectors + ebx * 8 + 4]
        pop ebx
        pop ds
        retf

; A hardware interrupt vector whose handler is not its default reflector gets its
; real-mode vector pointed up to us; back at the default, the real-mode vector returns.
api_set_vector:
        push ds
        push es
        push eax
        push ebx
        push ecx
        push esi
        push edi
        pushfd
        cli
        mov bx, DATA16_HOST
        mov ds, bx
        mov bx, DATA32_FLAT
        mov es, bx
        movzx ebx, al
        mov [pm_vectors + ebx * 8], edx
        movzx ecx, cx
        mov [pm_vectors + ebx * 8 + 4], ecx
        ; Which hardware interrupt, if any.
        mov esi, ebx
        sub esi, 8
        cmp esi, 8
        jb .irq
        mov esi, ebx
        sub esi, 0x70 - 8
        cmp esi, 8
        jb .done
        cmp esi, 16
        jae .done
.irq:
        mov edi, esi
        imul edi, REFLECT_STUB_BYTES
        add edi, reflect_stubs
        cmp ecx, CODE32_HOST
        jne .hook
        cmp edx, edi
        jne .hook
        ; Back at the default.
        cmp byte [rm_hooked + esi], 0
        je .done
        mov eax, [rm_saved + esi * 4]
        mov [es:ebx * 4], eax
        mov byte [rm_hooked + esi], 0
        jmp .done
.hook:
        cmp byte [rm_hooked + esi], 0
        jne .done
        mov eax, [es:ebx * 4]
        mov [rm_saved + esi * 4], eax
        mov eax, esi
        imul eax, RM_HOOK_BYTES
        add eax, rm_hooks
        mov dx, [loader_seg]
        shl edx, 16
        mov dx, ax
        mov [es:ebx * 4], edx
        mov byte [rm_hooked + esi], 1
.done:
        popfd
        pop edi
        pop esi
        pop ecx
        pop ebx
        pop eax
        pop es
        pop ds
        retf

; ---------------------------------------------------------------------------------------
align 8
idt     times 256 * 8 db 0

align 16
        times 512 db 0
boot_stack_top:

align 16
payload_start:
        incbin PROGRAM
align 16
payload_end:
payload_bytes equ payload_end - payload_start
image_end:

image_bytes equ image_end - image_start
file_bytes equ image_bytes + 32
; Memory after the image: enough for the transfer buffer and the real-mode stack where the
; image was, even when the image is smaller than both.
extra_paras equ (TRANSFER_BYTES + RM_STACK_BYTES) / 16
