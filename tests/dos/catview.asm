; catview: the board's view of its file base, read through DOS calls alone.
;
;   CATVIEW [DIR]       DIR holds FILEBASE.DAT and its index files; default \TARN\FILES
;
; One line per record of DIR\FILEBASE.DAT: its number, name, size and upload date as recorded;
; whether the file at its filelocation opens and has the recorded length ("same", "differs",
; "no file"); and whether the index file FILEBASE.<first character of the name> holds an entry
; with the record's name and number ("yes", "no"); then the filelocation. Then every index file
; that DIR\FILEBASE.? finds, read entry by entry: its number of whole entries, and how many of
; them name a record that holds the same name ("Matching"). Then the totals.
;
; The records, little-endian, text zero-terminated inside its width (taken whole without one):
;   filerecord, 338 bytes:      file 0 (13), filesize 13 (u32), filelocation 45 (41),
;                               dateoful 95 (9)
;   fileindexrecord, 26 bytes:  file 0 (13), record 18 (i32)
;
; Build: nasm -f bin -o CATVIEW.COM catview.asm

        org 100h
        cpu 386                     ; 32-bit registers for the file base's 32-bit sizes and counts

recordsize      equ 338
entrysize       equ 26

start:
        cld
        mov di, dir
        call getarg
        jnc .given
        mov si, defaultdir
        mov di, dir
        call append
.given:
        mov ah, 1Ah                 ; a DTA of our own: the default one is the command tail
        mov dx, dta
        int 21h
        call listrecords
        call listindexes
        call totals
        mov al, 0
        jmp exit

; listrecords: one line per record of FILEBASE.DAT, and a note of a torn tail.
listrecords:
        mov si, dir
        mov bx, datname
        mov di, path
        call joinpath
        mov ax, 3D40h               ; read-only, deny none: the board's nodes have it open too
        mov dx, path
        int 21h
        jnc .opened
        push ax
        mov si, cannotopen
        call putstr
        mov si, path
        call putstr
        mov si, dosanswer
        call putstr
        pop ax
        stc
        call putresult
        mov al, 1
        jmp exit
.opened:
        mov [dathandle], ax
        mov si, recordheading
        call putstr
.next:  mov bx, [dathandle]
        mov cx, recordsize
        mov dx, rec
        mov ah, 3Fh
        int 21h
        jc .done                    ; a read error ends the list as the end of the file does
        test ax, ax
        jz .done
        cmp ax, recordsize
        jb .torn
        call showrecord
        inc dword [records]
        jmp .next
.torn:  mov si, tornbegin
        call putstr
        movzx eax, ax
        xor cx, cx
        call putnumber
        mov si, tornend
        call putstr
.done:  mov bx, [dathandle]
        mov ah, 3Eh
        int 21h
        ret

; showrecord: the line of the record in rec, number [records].
showrecord:
        mov eax, [records]
        mov cx, 6
        call putnumber
        call gap
        mov si, rec + 0
        mov di, name
        mov cx, 13
        call copyfield
        mov si, name
        mov cx, 12
        call putleft
        call gap
        mov eax, [rec + 13]
        mov cx, 10
        call putnumber
        call gap
        mov si, rec + 95
        mov di, date
        mov cx, 9
        call copyfield
        mov si, date
        mov cx, 8
        call putleft
        call gap
        mov si, rec + 45
        mov di, location
        mov cx, 41
        call copyfield
        call storedlength
        mov cx, 7
        call putleft
        call gap
        call indexed
        mov cx, 7
        call putleft
        call gap
        mov si, location
        call putstr
        jmp newline

gap:    push cx
        mov cx, 2
        call putspaces
        pop cx
        ret

; storedlength: SI = "same", "differs" or "no file" for the file at location against the
; record's filesize.
storedlength:
        mov si, nofile
        cmp byte [location], 0
        je .done
        mov ax, 3D40h
        mov dx, location
        int 21h
        jc .done
        mov bx, ax
        mov ax, 4202h               ; to the end: DX:AX is the length
        xor cx, cx
        xor dx, dx
        int 21h
        pushf
        push ax
        push dx
        mov ah, 3Eh
        int 21h
        pop dx
        pop ax
        popf
        jc .done
        mov si, differs
        shl edx, 16
        mov dx, ax
        cmp edx, [rec + 13]
        jne .done
        mov si, same
.done:  ret

; indexed: SI = "yes" when FILEBASE.<first character of name> beside FILEBASE.DAT holds an
; entry with this name (byte for byte) and this record number, "no" otherwise.
indexed:
        mov si, no
        mov al, [name]
        test al, al
        jz .done
        mov [indexchar], al
        push si
        mov si, dir
        mov bx, indexname
        mov di, path
        call joinpath
        pop si
        mov ax, 3D40h
        mov dx, path
        int 21h
        jc .done
        mov bx, ax
.next:  mov cx, entrysize
        mov dx, entry
        mov ah, 3Fh
        int 21h
        jc .close
        cmp ax, entrysize
        jb .close
        mov eax, [entry + 18]
        cmp eax, [records]
        jne .next
        push si
        mov si, entry + 0
        mov di, entryname
        mov cx, 13
        call copyfield
        mov si, entryname
        mov di, name
        call strequal
        pop si
        jne .next
        mov si, yes
.close: mov ah, 3Eh
        int 21h
.done:  ret

; listindexes: one line per index file that DIR\FILEBASE.? finds: its whole entries, how many
; of them name a record that holds the same name, and a note of a torn tail.
listindexes:
        mov si, dir
        mov bx, datname
        mov di, path
        call joinpath
        mov ax, 3D40h
        mov dx, path
        int 21h
        jc .done                    ; listrecords has said so already
        mov [dathandle], ax
        mov si, dir
        mov bx, indexpattern
        mov di, path
        call joinpath
        mov si, indexheading
        call putstr
        mov ah, 4Eh
        xor cx, cx                  ; ordinary files only
        mov dx, path
        int 21h
        jc .close
.each:  mov si, dta + 1Eh           ; the name found
        call strlen
        cmp cx, 10                  ; "FILEBASE." and one character; FILEBASE alone is no index
        jne .skip
        call showindex
.skip:  mov ah, 4Fh
        int 21h
        jnc .each
.close: mov bx, [dathandle]
        mov ah, 3Eh
        int 21h
.done:  ret

; showindex: the line of the index file named in the DTA.
showindex:
        mov dword [fileentries], 0
        mov dword [matching], 0
        mov word [tornentry], 0
        mov si, dir
        mov bx, dta + 1Eh
        mov di, indexpath
        call joinpath
        mov ax, 3D40h
        mov dx, indexpath
        int 21h
        jc .show                    ; found but not opened: shown with no entries
        mov bx, ax
.next:  mov cx, entrysize
        mov dx, entry
        mov ah, 3Fh
        int 21h
        jc .close
        test ax, ax
        jz .close
        cmp ax, entrysize
        jb .torn
        inc dword [fileentries]
        call namesitsrecord
        jne .next
        inc dword [matching]
        jmp .next
.torn:  mov [tornentry], ax
.close: mov ah, 3Eh
        int 21h
.show:  inc dword [indexfiles]
        mov eax, [fileentries]
        add [entries], eax
        mov si, dta + 1Eh
        mov cx, 12
        call putleft
        call gap
        mov cx, 7
        call putnumber
        call gap
        mov eax, [matching]
        mov cx, 8
        call putnumber
        movzx eax, word [tornentry]
        test eax, eax
        jz .whole
        mov si, indextorn
        call putstr
        xor cx, cx
        call putnumber
        mov si, tornend
        jmp putstr
.whole: jmp newline

; namesitsrecord: ZF set when the entry in entry names a record of FILEBASE.DAT that holds the
; same name. Keeps BX, the index file's handle.
namesitsrecord:
        push bx
        mov eax, [entry + 18]
        cmp eax, [records]
        jae .no                     ; also a negative number: no such record
        mov ebx, recordsize
        mul ebx                     ; EDX:EAX = its offset; EDX is 0 for any file DOS can hold
        mov dx, ax
        shr eax, 16
        mov cx, ax
        mov ax, 4200h
        mov bx, [dathandle]
        int 21h
        jc .no
        mov ah, 3Fh
        mov cx, 13
        mov dx, recordname
        int 21h
        jc .no
        cmp ax, 13
        jb .no
        mov si, recordname
        mov di, othername
        mov cx, 13
        call copyfield
        mov si, entry + 0
        mov di, entryname
        mov cx, 13
        call copyfield
        mov si, entryname
        mov di, othername
        call strequal
        pop bx
        ret
.no:    or al, 1                    ; clears ZF
        pop bx
        ret

; totals: "N records, N index entries in N index files".
totals:
        call newline
        xor cx, cx
        mov eax, [records]
        call putnumber
        mov si, totalrecords
        call putstr
        mov eax, [entries]
        call putnumber
        mov si, totalentries
        call putstr
        mov eax, [indexfiles]
        call putnumber
        mov si, totalfiles
        call putstr
        ret

%include "dosio.inc"

defaultdir      db '\TARN\FILES', 0
datname         db 'FILEBASE.DAT', 0
indexname       db 'FILEBASE.'
indexchar       db 0, 0
indexpattern    db 'FILEBASE.?', 0
cannotopen      db 'cannot open ', 0
dosanswer       db ': ', 0
recordheading   db '    No  Name                Size  Date      Length   Indexed  Location', 13, 10, 0
indexheading    db 13, 10, 'Index file    Entries  Matching', 13, 10, 0
tornbegin       db '(FILEBASE.DAT ends in a torn record of ', 0
indextorn       db '  (and a torn entry of ', 0
tornend         db ' bytes)', 13, 10, 0
same            db 'same', 0
differs         db 'differs', 0
nofile          db 'no file', 0
yes             db 'yes', 0
no              db 'no', 0
totalrecords    db ' records, ', 0
totalentries    db ' index entries in ', 0
totalfiles      db ' index files', 13, 10, 0

records         dd 0
entries         dd 0
indexfiles      dd 0
dathandle       dw 0
fileentries     dd 0
matching        dd 0
tornentry       dw 0

section .bss
dir             resb 128
path            resb 160
rec             resb recordsize
entry           resb entrysize
name            resb 14
entryname       resb 14
recordname      resb 13
othername       resb 14
indexpath       resb 160
date            resb 10
location        resb 42
dta             resb 43
