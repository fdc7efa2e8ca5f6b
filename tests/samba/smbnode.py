#!/usr/bin/python3
# A board node that reaches the file base over an SMB share: the tests' client of a real smbd.
#
#   smbnode.py HOST PORT USER SHARE DIALECT      (the password comes on the first line of stdin)
#
# DIALECT is smb1 (NT LM 0.12, as a DOS redirector's successors speak it) or smb2 / smb3. Then one
# command a line on standard input, one answer a line on standard output:
#   open NAME r|rw open|create|overwrite none|level2|exclusive|batch
#                                   -> ok HANDLE GRANTEDOPLOCK      (none, level2, exclusive, batch)
#   lock HANDLE OFFSET LENGTH       -> ok | error STATUS    an exclusive lock, refused at once
#   lockwait HANDLE OFFSET LENGTH MILLISECONDS
#                                   -> ok | error STATUS    one that waits: SMB1 for as long as
#                                      given, SMB2 until granted (it has no timeout)
#   unlock HANDLE OFFSET LENGTH     -> ok | error STATUS
#   read HANDLE OFFSET LENGTH       -> ok COUNT | error STATUS
#   write HANDLE OFFSET COUNT CHAR  -> ok | error STATUS    COUNT bytes of CHAR
#   writehex HANDLE OFFSET HEX      -> ok | error STATUS    the bytes HEX spells
#   close HANDLE                    -> ok | error STATUS
#   break SECONDS [HOSTPATH]        -> ok HANDLE NEWLEVEL [LENGTH] | none   waits for the server
#                                      to break an oplock (one that came earlier is answered at
#                                      once) and acknowledges it; LENGTH is HOSTPATH's length on
#                                      this machine as the notice came, before the answer
#   quit
# Errors are the server's NT status names (STATUS_LOCK_NOT_GRANTED, ...).
#
# Debian's impacket does the session and the reads and writes. Its SMB2 lock request does not work
# under Python 3 and it has no SMB1 lock at all, so both are built here, as is the create (to ask
# for an oplock and see which one was granted) and the answer to an oplock break.

import os
import struct
import sys
import traceback

from impacket import nt_errors, smb, smb3, smb3structs as s3
from impacket.smbconnection import SMBConnection, SessionError

OPLOCKS2 = {"none": s3.SMB2_OPLOCK_LEVEL_NONE, "level2": s3.SMB2_OPLOCK_LEVEL_II,
            "exclusive": s3.SMB2_OPLOCK_LEVEL_EXCLUSIVE, "batch": s3.SMB2_OPLOCK_LEVEL_BATCH}
NAMES2 = {v: k for k, v in OPLOCKS2.items()}
# SMB1: NT_CREATE_ANDX flags asking for an oplock, and the levels its answer names.
FLAGS1 = {"none": 0x10, "level2": 0x12, "exclusive": 0x12, "batch": 0x16}
NAMES1 = {0: "none", 1: "exclusive", 2: "batch", 3: "level2"}
DISPOSITIONS = {"open": smb.FILE_OPEN, "create": smb.FILE_CREATE, "overwrite": smb.FILE_OVERWRITE_IF}
BREAKID = 0xFFFFFFFFFFFFFFFF


def fidkey(fid):
    # A file id as a dictionary key: SMB2's come as a structure or as its bytes, SMB1's as a number.
    if hasattr(fid, "getData"):
        return fid.getData()
    return bytes(fid) if isinstance(fid, (bytes, bytearray)) else fid


def hostlength(path):
    if not path:
        return ""
    try:
        return str(os.stat(path).st_size)
    except OSError:
        return "gone"


def statusname(code):
    code &= 0xFFFFFFFF
    return nt_errors.ERROR_MESSAGES.get(code, ("0x%08X" % code,))[0]


class failure(Exception):
    def __init__(self, code):
        super().__init__(statusname(code))


class smb2node:
    def __init__(self, conn, tid):
        self.conn, self.tid = conn, tid
        self.s = conn.getSMBServer()
        self.breaks = []

    def _receive(self, messageid):
        answer = self.s.recvSMB(messageid)
        # An oplock break that came meanwhile is kept for the break command.
        pending = self.s._Connection["OutstandingResponses"].pop(BREAKID, None)
        if pending is not None:
            self.breaks.append(pending)
        return answer

    def open(self, name, access, disposition, oplock):
        mask = s3.FILE_READ_DATA | s3.FILE_READ_ATTRIBUTES
        if access == "rw":
            mask |= s3.FILE_WRITE_DATA | s3.FILE_APPEND_DATA | s3.FILE_WRITE_ATTRIBUTES
        captured = {}
        original = self.s.recvSMB

        def capture(packetid=None):
            packet = original(packetid)
            captured["packet"] = packet
            return packet

        self.s.recvSMB = capture
        try:
            fid = self.s.create(self.tid, name, mask, s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE,
                                s3.FILE_NON_DIRECTORY_FILE, DISPOSITIONS[disposition], 0,
                                oplockLevel=OPLOCKS2[oplock])
        except smb3.SessionError as e:
            raise failure(e.get_error_code())
        finally:
            self.s.recvSMB = original
        granted = s3.SMB2Create_Response(captured["packet"]["Data"])["OplockLevel"]
        return fid, NAMES2.get(granted, str(granted))

    def _lock(self, fid, offset, length, flags):
        element = s3.SMB2_LOCK_ELEMENT()
        element["Offset"], element["Length"], element["Flags"] = offset, length, flags
        request = s3.SMB2Lock()
        request["FileID"], request["LockCount"], request["LockSequence"] = fid, 1, 0
        request["Locks"] = element.getData()
        packet = self.s.SMB_PACKET()
        packet["Command"], packet["TreeID"], packet["Data"] = s3.SMB2_LOCK, self.tid, request
        answer = self._receive(self.s.sendSMB(packet))
        if answer["Status"] != 0:
            raise failure(answer["Status"])

    def lock(self, fid, offset, length):
        self._lock(fid, offset, length, s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | s3.SMB2_LOCKFLAG_FAIL_IMMEDIATELY)

    def lockwait(self, fid, offset, length, milliseconds):
        saved = self.s._timeout
        self.s._timeout = None  # the answer comes once the lock is granted
        try:
            self._lock(fid, offset, length, s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK)
        finally:
            self.s._timeout = saved

    def unlock(self, fid, offset, length):
        self._lock(fid, offset, length, s3.SMB2_LOCKFLAG_UNLOCK)

    def read(self, fid, offset, length):
        try:
            return len(self.s.read(self.tid, fid, offset, length))
        except smb3.SessionError as e:
            raise failure(e.get_error_code())

    def write(self, fid, offset, data):
        try:
            self.s.write(self.tid, fid, data, offset, len(data))
        except smb3.SessionError as e:
            raise failure(e.get_error_code())

    def close(self, fid):
        try:
            self.s.close(self.tid, fid)
        except smb3.SessionError as e:
            raise failure(e.get_error_code())

    def waitbreak(self, seconds, handles, hostpath):
        if not self.breaks:
            saved = self.s._timeout
            window = self.s._Connection["SequenceWindow"]
            self.s._timeout = seconds
            try:
                self.breaks.append(self.s.recvSMB(BREAKID))
            except Exception:
                return None
            finally:
                # The notice charges no credit: impacket would count it as one less message sent.
                self.s._timeout = saved
                self.s._Connection["SequenceWindow"] = window
        packet = self.breaks.pop(0)
        length = hostlength(hostpath)
        notice = s3.SMB2OplockBreakNotification(packet["Data"])
        fid, level = notice["FileID"], notice["OplockLevel"]
        # The acknowledgement: the notification's own layout, sent back with the level taken.
        ack = s3.SMB2OplockBreakNotification()
        ack["OplockLevel"], ack["FileID"] = level, fid
        reply = self.s.SMB_PACKET()
        reply["Command"], reply["TreeID"], reply["Data"] = s3.SMB2_OPLOCK_BREAK, self.tid, ack
        self._receive(self.s.sendSMB(reply))
        return handles.get(fidkey(fid), "?"), NAMES2.get(level, str(level)), length


class smb1node:
    def __init__(self, conn, tid):
        self.conn, self.tid = conn, tid
        self.s = conn.getSMBServer()
        self.breaks = []

    def _exchange(self, command):
        packet = smb.NewSMBPacket()
        packet["Tid"] = self.tid
        packet.addCommand(command)
        self.s.sendSMB(packet)
        while True:
            answer = self.s.recvSMB()
            if answer["Flags1"] & smb.SMB.FLAGS1_REPLY:
                break
            self.breaks.append(answer)  # the server's own request: an oplock break
        status = answer["ErrorClass"] | (answer["_reserved"] << 8) | (answer["ErrorCode"] << 16)
        if status != 0:
            raise failure(status)
        return answer

    def open(self, name, access, disposition, oplock):
        create = smb.SMBCommand(smb.SMB.SMB_COM_NT_CREATE_ANDX)
        create["Parameters"] = smb.SMBNtCreateAndX_Parameters()
        _, flags2 = self.s.get_flags()
        unicode = flags2 & smb.SMB.FLAGS2_UNICODE
        create["Data"] = smb.SMBNtCreateAndX_Data(flags=flags2)
        filename = name.encode("utf-16le") if unicode else name
        create["Parameters"]["FileNameLength"] = len(filename)
        create["Parameters"]["CreateFlags"] = FLAGS1[oplock]
        create["Parameters"]["AccessMask"] = 0x2019F if access == "rw" else 0x120089
        create["Parameters"]["CreateOptions"] = 0x40
        create["Parameters"]["ShareAccess"] = smb.FILE_SHARE_READ | smb.FILE_SHARE_WRITE
        create["Parameters"]["Disposition"] = DISPOSITIONS[disposition]
        create["Parameters"]["Impersonation"] = smb.SMB2_IL_IMPERSONATION if hasattr(smb, "SMB2_IL_IMPERSONATION") else 2
        create["Parameters"]["SecurityFlags"] = 0
        create["Data"]["FileName"] = filename
        if unicode:
            create["Data"]["Pad"] = 0
        answer = self._exchange(create)
        parameters = smb.SMBNtCreateAndXResponse_Parameters(smb.SMBCommand(answer["Data"][0])["Parameters"])
        return parameters["Fid"], NAMES1.get(parameters["OplockLevel"], str(parameters["OplockLevel"]))

    def _locking(self, fid, offset, length, unlock, timeout=0):
        # LOCKING_ANDX as a DOS redirector sends it: 32-bit ranges, refused at once unless a
        # timeout in milliseconds is given.
        command = smb.SMBCommand(smb.SMB.SMB_COM_LOCKING_ANDX)
        command["Parameters"] = struct.pack("<BBHHBBLHH", 0xFF, 0, 0, fid, 0, 0, timeout,
                                            1 if unlock else 0, 0 if unlock else 1)
        command["Data"] = struct.pack("<HLL", os.getpid() & 0xFFFF, offset, length)  # the header's PID
        self._exchange(command)

    def lock(self, fid, offset, length):
        self._locking(fid, offset, length, False)

    def unlock(self, fid, offset, length):
        self._locking(fid, offset, length, True)

    def lockwait(self, fid, offset, length, milliseconds):
        saved = self.s._SMB__timeout
        self.s._SMB__timeout = None
        try:
            self._locking(fid, offset, length, False, milliseconds)
        finally:
            self.s._SMB__timeout = saved

    def read(self, fid, offset, length):
        try:
            return len(self.conn.readFile(self.tid, fid, offset, length))
        except SessionError as e:
            raise failure(e.getErrorCode())

    def write(self, fid, offset, data):
        try:
            self.conn.writeFile(self.tid, fid, data, offset)
        except SessionError as e:
            raise failure(e.getErrorCode())

    def close(self, fid):
        try:
            self.conn.closeFile(self.tid, fid)
        except SessionError as e:
            raise failure(e.getErrorCode())

    def waitbreak(self, seconds, handles, hostpath):
        if not self.breaks:
            try:
                packet = smb.NewSMBPacket(data=self.s._sess.recv_packet(seconds).get_trailer())
            except Exception:
                return None
            self.breaks.append(packet)
        packet = self.breaks.pop(0)
        length = hostlength(hostpath)
        request = smb.SMBCommand(packet["Data"][0])
        _, _, _, fid, _, level = struct.unpack("<BBHHBB", request["Parameters"][:8])
        # The answer is a LOCKING_ANDX of our own that releases the oplock; the server sends none.
        release = smb.SMBCommand(smb.SMB.SMB_COM_LOCKING_ANDX)
        release["Parameters"] = struct.pack("<BBHHBBLHH", 0xFF, 0, 0, fid, 0x02, level, 0, 0, 0)
        release["Data"] = b""
        out = smb.NewSMBPacket()
        out["Tid"] = self.tid
        out.addCommand(release)
        self.s.sendSMB(out)
        return handles.get(fid, "?"), "level2" if level == 1 else "none", length


def main():
    host, port, user, share, dialect = sys.argv[1:6]
    password = sys.stdin.readline().rstrip("\n")
    preferred = {"smb1": smb.SMB_DIALECT, "smb2": s3.SMB2_DIALECT_21, "smb3": s3.SMB2_DIALECT_30}[dialect]
    conn = SMBConnection("STOWITTEST", host, sess_port=int(port), preferredDialect=preferred, timeout=30)
    conn.login(user, password)
    tid = conn.connectTree(share)
    node = smb1node(conn, tid) if dialect == "smb1" else smb2node(conn, tid)
    handles, fids = {}, {}
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        try:
            if words[0] == "open":
                fid, granted = node.open(words[1], words[2], words[3], words[4])
                handle = str(len(fids) + 1)
                fids[handle] = fid
                handles[fidkey(fid)] = handle
                answer = "ok %s %s" % (handle, granted)
            elif words[0] == "lock":
                node.lock(fids[words[1]], int(words[2]), int(words[3]))
                answer = "ok"
            elif words[0] == "lockwait":
                node.lockwait(fids[words[1]], int(words[2]), int(words[3]), int(words[4]))
                answer = "ok"
            elif words[0] == "writehex":
                node.write(fids[words[1]], int(words[2]), bytes.fromhex(words[3]))
                answer = "ok"
            elif words[0] == "unlock":
                node.unlock(fids[words[1]], int(words[2]), int(words[3]))
                answer = "ok"
            elif words[0] == "read":
                answer = "ok %d" % node.read(fids[words[1]], int(words[2]), int(words[3]))
            elif words[0] == "write":
                node.write(fids[words[1]], int(words[2]), words[4].encode() * int(words[3]))
                answer = "ok"
            elif words[0] == "close":
                node.close(fids[words[1]])
                answer = "ok"
            elif words[0] == "break":
                broken = node.waitbreak(float(words[1]), handles, words[2] if len(words) > 2 else "")
                answer = ("ok %s %s %s" % broken).rstrip() if broken else "none"
            else:
                answer = "error unknown command"
        except failure as e:
            answer = "error " + str(e)
        except Exception as e:  # the answer still comes, naming what went wrong
            traceback.print_exc()
            answer = "error " + type(e).__name__
        print(answer, flush=True)


if __name__ == "__main__":
    main()
