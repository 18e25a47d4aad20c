; The program's side of the DOS executable: the header the loader reads, the entry that
; clears the zeroed data and runs the constructors, the interrupt wrappers, and the far
; call into the loader.
;
; Built with: nasm -f elf32 start.asm
cpu 386
bits 32

extern DosStart
extern __image_end, __mem_end, __stack_top, __bss_start, __bss_end
extern __init_array_start, __init_array_end

WRAPPERS      equ 2
WRAPPER_STACK equ 32768

; Read by the loader at offset 0 of the image.
section .header progbits alloc noexec nowrite align=4
        dd 'IN32'
        dd _start
        dd __image_end                  ; bytes of the image (code and initialised data)
        dd __mem_end                    ; bytes of memory, zeroed data and stack included
        dd __stack_top

section .text
; From the loader: every segment register holds the program's selectors, the stack is at
; its top, interrupts are on, EBX points at the loader's information block.
global _start
_start:
        cld
        mov edi, __bss_start
        mov ecx, __bss_end
        sub ecx, edi
        shr ecx, 2
        xor eax, eax
        rep stosd
        mov esi, __init_array_start
.constructor:
        cmp esi, __init_array_end
        jae .run
        call [esi]
        add esi, 4
        jmp .constructor
.run:
        push ebx
        call DosStart                   ; ends the run through the loader
.stop:
        hlt
        jmp .stop

; uint32_t LoaderCall(uint32_t function, uint32_t a, uint32_t b, uint32_t c,
;                     uint32_t* second): the loader's far entry with EBX = function,
; EAX, EDX, ECX = a, b, c; EAX is returned and EDX stored at *second when it is set.
global LoaderCall
LoaderCall:
        push ebx
        mov ebx, [esp + 8]
        mov eax, [esp + 12]
        mov edx, [esp + 16]
        mov ecx, [esp + 20]
        call far [LoaderEntry]
        mov ecx, [esp + 24]
        test ecx, ecx
        jz .done
        mov [ecx], edx
.done:
        pop ebx
        ret

; void FlatWrite(uint32_t linear, const void* from, uint32_t count) and
; void FlatRead(void* to, uint32_t linear, uint32_t count): copies to and from a linear
; address through the flat selector, whatever the limit of the program's segments.
; The copy with %1 (the segment register of the linear side) on the flat selector.
%macro FLAT_COPY 1
        push edi
        push esi
        push %1
        mov edi, [esp + 16]
        mov esi, [esp + 20]
        mov ecx, [esp + 24]
        mov %1, [FlatSelector]
        rep movsb
        pop %1
        pop esi
        pop edi
        ret
%endmacro
global FlatWrite, FlatRead
FlatWrite:
        FLAT_COPY es
FlatRead:
        FLAT_COPY ds

; Interrupt wrappers: each saves every register, loads the program's data selector into
; all segment registers, runs its function on its own stack and returns with IRETD.
%macro WRAPPER 1
wrapper_%1:
        pushad
        push ds
        push es
        push fs
        push gs
        mov ax, [cs:DataSelector]
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ebx, ss
        mov ecx, esp
        mov ss, ax
        mov esp, wrapper_stacks + (%1 + 1) * WRAPPER_STACK
        push ebx
        push ecx
        cld
        call [WrapperFunctions + %1 * 4]
        pop ecx
        pop ebx
        mov ss, bx
        mov esp, ecx
        pop gs
        pop fs
        pop es
        pop ds
        popad
        iretd
%endmacro

%assign w 0
%rep WRAPPERS
WRAPPER w
%assign w w + 1
%endrep

section .data
align 4
global LoaderEntry, DataSelector, FlatSelector, WrapperFunctions, WrapperEntries
LoaderEntry     dd 0                    ; offset, then selector: filled by DosStart
                dw 0
                dw 0
DataSelector    dw 0
FlatSelector    dw 0
WrapperFunctions times WRAPPERS dd 0
WrapperEntries:
%assign w 0
%rep WRAPPERS
        dd wrapper_ %+ w
%assign w w + 1
%endrep

section .note.GNU-stack noalloc noexec nowrite progbits

section .bss
alignb 16
wrapper_stacks  resb WRAPPERS * WRAPPER_STACK
