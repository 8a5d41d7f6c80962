#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/TARGET/.

The seeds are the unit tests' own cases in wire form: well-formed replies of
each kind, logins, loader commands, console lines. The fuzzer grows the corpus
from them; run again after changing a case.

The TLCP server flights for ntls_client_fuzz (flight_*) are not written here:
they carry certificates and signatures, and are recorded by the
ntls_seed_maker program of the fuzz build from a real handshake:
  scripts/make-test-pki.sh /tmp/pki && build-fuzz/fuzz/ntls_seed_maker /tmp/pki fuzz/corpus/ntls_client_fuzz"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def be32(v):
    return struct.pack(">i", v)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return be32(len(b)) + b


def column(name, type_code, size=0, flags=0):
    return text(name) + be32(type_code) + be32(size) + be32(flags)


def row(*cells):
    out = b"R"
    for c in cells:
        out += b"\x00\x00\x00\x00" if c is None else text(c)
    return out


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def replies():
    cols = b"A" + be32(6) + column("T.ID", 5, 4, 2) + column("T.NAME", 30, 20) + column("T.PRICE", 7, (10 << 16) | 2) \
        + column("T.DAY", 10, 8) + column("T.AMOUNT", 9, 8) + column("T.BIG", 6, 8)
    rows = row(be32(1), "apple", "12.50", struct.pack(">q", 1700000000000), struct.pack(">d", 1.5), struct.pack(">q", -7)) \
        + row(be32(-2), None, "-0.01", struct.pack(">q", -86400000), struct.pack(">d", float("nan")), struct.pack(">q", 1 << 62))
    return {
        "select": cols + rows + b"K",
        "select_dollar_end": cols + rows + b"$" + be32(0),
        "update": b"U" + be32(3) + b"K",
        "delete": b"D" + be32(2) + b"K",
        "inserts": b"I" + text("1") + b"I" + text("2") + b"K",
        "error": b"E" + text("no such table: t") + b"K",
        "warning_message": b"W" + text("careful") + b"M" + text("note") + b"K",
        "fatal": b"F" + text("gone"),
        "function_none": b"O" + be32(0) + be32(0) + b"K",
        "function_payload": b"O" + be32(0) + be32(3) + b"abc" + b"K",
        "nested": cols + row(be32(1), "a", "1", struct.pack(">q", 0), struct.pack(">d", 0), struct.pack(">q", 0))
        + b"A" + be32(1) + column("X", 5, 4) + row(be32(9)) + row(be32(8)) + b"M" + text("after") + b"K",
        "error_in_rows": b"A" + be32(1) + column("C", 32) + row("x" * 300) + b"E" + text("interrupted") + b"K",
        "types": b"A" + be32(5) + column("B", 2, 1) + column("TM", 11, 8) + column("TS", 13, 8) + column("BL", 34)
        + column("G", 29, 16) + row(b"\x01", struct.pack(">q", 3723000), struct.pack(">q", 0), b"\x00\xff", b"0123456789abcdef") + b"K",
        "two_replies": b"U" + be32(1) + b"K" + cols + b"K",
        "huge_length": b"A" + be32(1) + column("V", 32) + b"R" + be32(0x7fffffff) + b"abc",
        "many_columns": b"A" + be32(0x7fffffff) + column("C", 5, 4),
        # What the layouts measure: wide and combining characters, line feeds,
        # controls, broken UTF-8; and rows of no columns at all.
        "wide_lines": b"A" + be32(2) + column("N", 30, 20) + column("T", 32)
        + row("中文\nx\n".encode(), "e\xcc\x81\x1b[2J\xe4\xb8".encode("latin-1")) + row(None, "\t\xff") + b"K",
        "no_columns": b"A" + be32(0) + b"R" + b"R" + b"K",
    }


def main():
    for name, data in replies().items():
        for options in (0, 1, 2 | 1):  # plain, own cipher, own cipher read a byte at a time
            write("reply_decoder_fuzz", "%s_%d" % (name, options), bytes([options]) + data)

    exponent = bytes.fromhex("0100010000000000000000000000000000000000000000000000000000000000")
    modulus = bytes.fromhex("0DEB362359B986F455CD375D604CC3B31B925F27516B503FC1C335AA63A8C3C7")
    write("own_cipher_login_fuzz", "key_status_K", b"\x00" + exponent + modulus + b"K" + b"U" + be32(1) + b"K")
    write("own_cipher_login_fuzz", "zero_modulus", b"\x05" + exponent + b"\x00" * 32 + b"K")
    write("own_cipher_login_fuzz", "even_modulus", b"\x01" + exponent + b"\x02" * 32 + b"E")
    write("own_cipher_login_fuzz", "ones", b"\x3f" + b"\xff" * 64 + b"K")
    write("own_cipher_login_fuzz", "short_key", b"\x00" + exponent + modulus[:10])
    # Option bit 6: what follows the key is enciphered by the target with the
    # client's (fixed-random) connection key, so the status and replies are clear.
    session = b"K" + replies()["select"] + replies()["update"] + replies()["error"]
    write("own_cipher_login_fuzz", "clear_session", b"\x40" + exponent + modulus + session)
    write("own_cipher_login_fuzz", "clear_session_small_reads", b"\x43" + exponent + modulus + session)
    write("own_cipher_login_fuzz", "clear_refused", b"\x40" + exponent + modulus + b"E" + text("bad password"))

    # TLCP records: a ServerHello, an alert, a truncated certificate message.
    hello = b"\x02" + struct.pack(">I", 38 + 4)[1:] + b"\x01\x01" + b"\x11" * 32 + b"\x00" + b"\xe0\x51" + b"\x00" + b"\x00\x00"
    write("ntls_client_fuzz", "server_hello", b"\x00" + b"\x16\x01\x01" + struct.pack(">H", len(hello)) + hello)
    cert = b"\x0b" + struct.pack(">I", 9)[1:] + struct.pack(">I", 6)[1:] + struct.pack(">I", 3)[1:] + b"\x30\x01\x00"
    write("ntls_client_fuzz", "hello_and_cert", b"\x05" + b"\x16\x01\x01" + struct.pack(">H", len(hello + cert)) + hello + cert)
    write("ntls_client_fuzz", "alert", b"\x00" + b"\x15\x01\x01\x00\x02\x02\x28")

    login = b"login database = SYSTEM user='fuzz' password='pw' auto_commit = 'on' version = '202'"
    write("vnlite_login_fuzz", "plain", login)
    write("vnlite_login_fuzz", "all_keys", b"login database = D user='u' password='p' encryptor = 'e' char_set = 'GBK' "
          b"time_zone = '+8' iso_level = '1' lock_timeout = 5 auto_commit = 'off' version = '202'")
    write("vnlite_login_fuzz", "quote_in_password", b"login database = D user='u' password='a' user='b'' auto_commit = 'on' version = '1'")

    def request(sql, params=()):
        b = sql.encode()
        out = b"?" + be32(len(b)) + b + b"\x00" + be32(len(params))
        for kind, value in params:
            out += struct.pack(">hh", 0, 1) + be32(kind) + be32(len(value)) + value
        return out

    session = login + request("create table t(a int, b varchar(10))") + request("insert into t values(1,'x')") \
        + request("select * from t") + request("declare c cursor for select * from t") + request("open c") \
        + request("fetch 10 from c") + request("close c") + request("show max_idle_time") + request("update t set a=2") \
        + request("delete from t") + request("select * from t where b = ?", [(1, b"x")])
    write("vnlite_session_fuzz", "session", session)
    write("vnlite_session_fuzz", "load", login + request("LOAD TABLE t FROM STREAM FIELDS TERMINATED BY '|'")
          + b"\x00" * 8 + be32(8) + b"1|a\n2|b\n" + be32(0))
    write("vnlite_session_fuzz", "own_cipher_greeting", b"~ssl~" + b"\x01" * 64)
    # "~SSL~": the target plays the own-cipher client around the login text and requests.
    write("vnlite_session_fuzz", "own_cipher_session", b"~SSL~" + login + b"\x00" + request("create table t(a int)")
          + request("insert into t values(1)") + request("select * from t where a = ?", [(1, b"1")]))
    write("vnlite_session_fuzz", "own_cipher_bad_login", b"~SSL~" + login.replace(b"'pw'", b"'no'") + b"\x00")
    write("vnlite_session_fuzz", "bad_login", b"login database = SYSTEM user='fuzz' password='no' auto_commit = 'on' version = '202'")

    for i, command in enumerate([
            b"TABLDR table=t data=/tmp/x.txt ft='|' rt=X'0a'",
            b"SQLLDR table=\"s\".\"t\" data=a.csv ft=',' rt='\\r\\n' mode=2 reindex=1 imp_mode=1 parse_para=4 ins_para=8 log=l err_log=e",
            b"TABLDR   table = t\tdata==d ft='|' rt=X'0d0a' mode=-1",
            b"TABLDR rt=X'0g' mode=99999999999999999999",
    ]):
        write("loader_params_fuzz", "command_%d" % i, command)

    def load(fs, rs, replies_, data):
        return fs + b"\x00" + rs + b"\x00" + struct.pack(">H", len(replies_)) + replies_ + data
    ok = b"K" + b"\x00" * 7 + b"K"
    write("load_stream_fuzz", "plain", load(b"'|'", b"X'0a'", ok, b"1|a\n2|b\n3|c"))
    write("load_stream_fuzz", "crlf", load(b"','", b"X'0d0a'", b"K" + b"\x00" * 7 + b"W" + text("row 2") + b"K", b"1,a\r\n2,b\r\n"))
    write("load_stream_fuzz", "refused", load(b"'|'", b"X'0a'", b"E" + text("no such table") + b"K", b"1|a\n"))
    write("load_stream_fuzz", "error_item", load(b"'||'", b"~~", b"K" + b"\x00" * 7 + b"E" + text("bad") + b"K", b"1||a~~2||b~~"))

    write("console_lines_fuzz", "statements", b"select 1;\nselect 1\nfrom dual;\ncommit\nbegin\nnull;\n/\n"
          b"create or replace procedure p as\nbegin null; end;\n/\nc/1/2\n/\n")
    write("console_lines_fuzz", "settings", b"set pagesize 20\nset date_format yyyy-mm-dd hh24:mi:ss\nshow pagesize\n"
          b"set b_pause on\nreset pagesize\nset num_size 20\nshow all\nset auto_commit off\n")
    write("console_lines_fuzz", "desc", b"desc t;\ndesc \"s\".\"t\"\ndesc s.t.u\ndesc \"abc\ndesc a$b\n")
    write("console_lines_fuzz", "change", b"select 1 from t;\nc/t/u\nc/x\nc//y/\nc/1/" + b"9" * 3000 + b"\n")
    write("console_lines_fuzz", "prepare", b"prepare s from 'select :a';\nprepare s from select :a;\n$ select 1\nuse x\nclbuff\nhelp\n")

    # Earlier lines, text before the cursor and after it, separated by 0x01.
    write("completion_fuzz", "statements", b"select e.name\nfrom employees e\n\x01where e.na\x01 and 1=1")
    write("completion_fuzz", "commands", b"\x01tabldr table = employees datafile=di\x01")
    write("completion_fuzz", "markers", b"\x01insert into t values (?); <% \"a\x01")
    write("completion_fuzz", "literal", b"select '\x01select * from x.y where 'a'' || dep\x01")


if __name__ == "__main__":
    main()
