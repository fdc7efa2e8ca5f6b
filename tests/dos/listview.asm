; listview: FILES.BBS as the board's programs read it, through DOS calls: every line after a
; word for what its first character marks.
;
;   LISTVIEW [FILE]     default FILES.BBS in the current directory
;
; The words: "catalogued" (!), "already there" (&), "missing" (@), "continued" (a space or tab:
; a further description line of the entry above), "blank" (an empty line), "waiting" (anything
; else: an entry not taken yet). The text ends at a Ctrl-Z or at the end of the file, as a DOS
; text file does. Then a count of each, and of the lines that do not end in CR LF.
;
; Build: nasm -f bin -o LISTVIEW.COM listview.asm

        org 100h
        cpu 386                     ; 32-bit registers for the line counts

linemax         equ 1024            ; longer lines are shown cut to this; FILES.BBS lines are short
chunksize       equ 512

start:
        cld
        mov di, file
        call getarg
        jnc .given
        mov si, defaultfile
        mov di, file
        call append
.given:
        mov ax, 3D40h               ; read-only, deny none
        mov dx, file
        int 21h
        jnc .opened
        mov si, cannotopen
        call putstr
        mov si, file
        call putstr
        mov si, dosanswer
        call putstr
        stc
        call putresult
        mov al, 1
        jmp exit
.opened:
        mov [handle], ax
        mov word [linelength], 0
.chunk: mov bx, [handle]
        mov cx, chunksize
        mov dx, buffer
        mov ah, 3Fh
        int 21h
        jc .end
        test ax, ax
        jz .end
        mov si, buffer
        mov cx, ax
.char:  lodsb
        cmp al, 26                  ; Ctrl-Z ends a DOS text file
        je .end
        cmp al, 10
        je .lineend
        call keep
        loop .char
        jmp .chunk
.lineend:
        call lineended
        loop .char
        jmp .chunk
.end:   cmp word [linelength], 0    ; a last line without a line end
        je .close
        inc dword [nocrlf]
        call showline
.close: mov bx, [handle]
        mov ah, 3Eh
        int 21h
        call totals
        mov al, 0
        jmp exit

; keep: adds AL to the line being read.
keep:
        push di
        mov di, [linelength]
        cmp di, linemax
        jae .full
        mov [line + di], al
        inc word [linelength]
.full:  pop di
        ret

; lineended: a LF came; a CR before it belongs to the line end, not to the text.
lineended:
        push di
        mov di, [linelength]
        test di, di
        jz .bare
        cmp byte [line + di - 1], 13
        jne .bare
        dec word [linelength]
        jmp .show
.bare:  inc dword [nocrlf]
.show:  pop di
        jmp showline

; showline: the word for the line's first character, the line itself, and a count.
showline:
        pusha
        mov cx, [linelength]
        mov si, blank
        mov bx, blanks
        jcxz .known
        mov al, [line]
        mov si, catalogued
        mov bx, catalogueds
        cmp al, '!'
        je .known
        mov si, alreadythere
        mov bx, alreadytheres
        cmp al, '&'
        je .known
        mov si, missing
        mov bx, missings
        cmp al, '@'
        je .known
        mov si, continued
        mov bx, continueds
        cmp al, ' '
        je .known
        cmp al, 9
        je .known
        mov si, waiting
        mov bx, waitings
.known: inc dword [bx]
        inc dword [lines]
        push cx
        mov cx, 15
        call putleft
        pop cx
        mov si, line
        call putbytes
        call newline
        mov word [linelength], 0
        popa
        ret

; totals: "N lines: N catalogued, N already there, ...; N without CR LF".
totals:
        call newline
        xor cx, cx
        mov eax, [lines]
        call putnumber
        mov si, linesword
        call putstr
        mov bx, counts
.each:  mov eax, [bx]
        call putnumber
        mov al, ' '
        call putchar
        mov si, [bx + 4]
        call putstr
        add bx, 6
        cmp bx, countsend
        je .last
        mov al, ','
        call putchar
        mov al, ' '
        call putchar
        jmp .each
.last:  mov si, semicolon
        call putstr
        mov eax, [nocrlf]
        call putnumber
        mov si, nocrlfword
        call putstr
        ret

%include "dosio.inc"

defaultfile     db 'FILES.BBS', 0
cannotopen      db 'cannot open ', 0
dosanswer       db ': ', 0
catalogued      db 'catalogued', 0
alreadythere    db 'already there', 0
missing         db 'missing', 0
waiting         db 'waiting', 0
continued       db 'continued', 0
blank           db 'blank', 0
linesword       db ' lines: ', 0
semicolon       db '; ', 0
nocrlfword      db ' without CR LF', 13, 10, 0

; Each count with its word, in the order the totals name them.
counts:
catalogueds     dd 0
                dw catalogued
alreadytheres   dd 0
                dw alreadythere
missings        dd 0
                dw missing
waitings        dd 0
                dw waiting
continueds      dd 0
                dw continued
blanks          dd 0
                dw blank
countsend:
lines           dd 0
nocrlf          dd 0
handle          dw 0
linelength      dw 0

section .bss
file            resb 128
buffer          resb chunksize
line            resb linemax
