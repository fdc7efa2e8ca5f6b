; lockprob: asks DOS to lock a region of a file and reports every answer, then keeps the file
; (and the lock, if DOS granted it) until the host has looked for it.
;
;   LOCKPROB FILE SIGNALDIR
;
; The region is the file's second 338-byte record, bytes 338 to 675, so that a lock that reaches
; the host at a wrong offset shows. The calls, in order, each reported as "name: CF=c AX=xxxx"
; (with CF set AX is the DOS error code, otherwise the call's result):
;   open    3D42h: read/write, deny none, as the board's nodes open the file base
;   lock    5C00h on the region
;   read    3Fh of the region
;   write   40h of the same bytes back where they were, so the file does not change
; Then it creates SIGNALDIR\READY and waits, up to 20 seconds, for SIGNALDIR\GO ("go: seen" or
; "go: not seen"), and ends with
;   unlock  5C01h on the region
;   close   3Eh
;
; Build: nasm -f bin -o LOCKPROB.COM lockprob.asm

        org 100h
        cpu 386                     ; as the helpers in dosio.inc need

regionstart     equ 338
regionlength    equ 338
waitticks       equ 364             ; 20 seconds of the BIOS clock's 18.2 ticks a second

start:
        cld
        mov di, file
        call getarg
        jc usage
        mov di, signaldir
        call getarg
        jc usage
        mov si, signaldir
        mov bx, readyname
        mov di, readypath
        call joinpath
        mov si, signaldir
        mov bx, goname
        mov di, gopath
        call joinpath

        mov si, saidopen
        call putstr
        mov ax, 3D42h
        mov dx, file
        int 21h
        call putresult
        jnc .opened
        mov al, 1
        jmp exit
.opened:
        mov [handle], ax

        mov si, saidlock
        call putstr
        mov ax, 5C00h
        call lockcall
        call putresult

        mov si, saidread
        call putstr
        call toregion
        mov ah, 3Fh
        mov bx, [handle]
        mov cx, regionlength
        mov dx, region
        int 21h
        call putresult
        jc .nowrite
        mov [got], ax

        mov si, saidwrite
        call putstr
        call toregion
        mov ah, 40h
        mov bx, [handle]
        mov cx, [got]
        mov dx, region
        int 21h
        call putresult
.nowrite:

        mov ah, 3Ch                 ; the host waits for this file before it looks
        xor cx, cx
        mov dx, readypath
        int 21h
        jc .waitgo
        mov bx, ax
        mov ah, 3Eh
        int 21h

.waitgo:
        mov si, saidgo
        call putstr
        mov word [ticksleft], waitticks
.poll:  mov ax, 3D00h
        mov dx, gopath
        int 21h
        jnc .seen
        dec word [ticksleft]
        jz .notseen
        call nexttick
        jmp .poll
.seen:  mov bx, ax
        mov ah, 3Eh
        int 21h
        mov si, seen
        jmp .said
.notseen:
        mov si, notseen
.said:  call putstr

        mov si, saidunlock
        call putstr
        mov ax, 5C01h
        call lockcall
        call putresult

        mov si, saidclose
        call putstr
        mov ah, 3Eh
        mov bx, [handle]
        int 21h
        call putresult
        mov al, 0
        jmp exit

usage:
        mov si, usagetext
        call putstr
        mov al, 2
        jmp exit

; lockcall: INT 21h function 5Ch with AX (5C00h lock, 5C01h unlock) on the region.
lockcall:
        mov bx, [handle]
        mov cx, regionstart >> 16
        mov dx, regionstart & 0FFFFh
        mov si, regionlength >> 16
        mov di, regionlength & 0FFFFh
        int 21h
        ret

; toregion: moves the file pointer to the region's start.
toregion:
        push ax
        mov ax, 4200h
        mov bx, [handle]
        mov cx, regionstart >> 16
        mov dx, regionstart & 0FFFFh
        int 21h
        pop ax
        ret

; nexttick: waits for the BIOS tick count at 0040:006Ch to move on; HLT idles until the next
; interrupt rather than spinning.
nexttick:
        push es
        push ax
        mov ax, 40h
        mov es, ax
        mov ax, [es:6Ch]
.same:  sti
        hlt
        cmp ax, [es:6Ch]
        je .same
        pop ax
        pop es
        ret

%include "dosio.inc"

usagetext       db 'usage: LOCKPROB FILE SIGNALDIR', 13, 10, 0
readyname       db 'READY', 0
goname          db 'GO', 0
saidopen        db 'open: ', 0
saidlock        db 'lock: ', 0
saidread        db 'read: ', 0
saidwrite       db 'write: ', 0
saidgo          db 'go: ', 0
seen            db 'seen', 13, 10, 0
notseen         db 'not seen', 13, 10, 0
saidunlock      db 'unlock: ', 0
saidclose       db 'close: ', 0
handle          dw 0
got             dw 0
ticksleft       dw 0

section .bss
file            resb 128
signaldir       resb 128
readypath       resb 136
gopath          resb 136
region          resb regionlength
