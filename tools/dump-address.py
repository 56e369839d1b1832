#!/usr/bin/env python3
"""Reads where a program crashed from the minidump Windows left for it, with the program's
separate symbol file.

    tools/dump-address.py DUMP.dmp SYMBOLS.debug [--addr2line PROGRAM]

DUMP.dmp is a dump from %LOCALAPPDATA%\\Tapmira\\CrashDumps; SYMBOLS.debug the symbol file of
the same release (TapmiraReceiver.exe.debug, kept beside the build that made it). Prints the
exception, the module it happened in with the offset into it, and, when that module is the
symbol file's program, the function and the source line of the crash, as
x86_64-w64-mingw32-addr2line reads them at the symbol file's image base plus the offset."""
import argparse
import pathlib
import struct
import subprocess
import sys

MINIDUMP_SIGNATURE = b"MDMP"
MODULE_LIST_STREAM = 4
EXCEPTION_STREAM = 6
MODULE_SIZE = 108  # MINIDUMP_MODULE, packed to four bytes


class DumpError(Exception):
    pass


def unpack(fmt, data, at):
    try:
        return struct.unpack_from(fmt, data, at)
    except struct.error:
        raise DumpError(f"the dump ends inside a record at offset {at:#x}") from None


def streams(data):
    """{stream type: (offset, size)} from the header's stream directory."""
    if data[:4] != MINIDUMP_SIGNATURE:
        raise DumpError("not a minidump (no MDMP signature)")
    count, directory = unpack("<II", data, 8)
    found = {}
    for i in range(count):
        kind, size, at = unpack("<III", data, directory + 12 * i)
        found.setdefault(kind, (at, size))
    return found


def exception(data, where):
    """(thread, code, address) of the exception that ended the program."""
    if EXCEPTION_STREAM not in where:
        raise DumpError("the dump holds no exception: it was not written for a crash")
    at, _ = where[EXCEPTION_STREAM]
    thread, _, code, _, _, address = unpack("<IIIIQQ", data, at)
    return thread, code, address


def string(data, at):
    (length,) = unpack("<I", data, at)
    return data[at + 4:at + 4 + length].decode("utf-16-le", "replace")


def modules(data, where):
    """[(name, base, size, version)] of the modules loaded when the dump was written."""
    if MODULE_LIST_STREAM not in where:
        raise DumpError("the dump holds no module list")
    at, _ = where[MODULE_LIST_STREAM]
    (count,) = unpack("<I", data, at)
    found = []
    for i in range(count):
        record = at + 4 + MODULE_SIZE * i
        base, size, _, _, name_at = unpack("<QIIII", data, record)
        signature, _, ms, ls = unpack("<IIII", data, record + 24)
        version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}" if signature == 0xFEEF04BD else None
        found.append((string(data, name_at), base, size, version))
    return found


def image_base(path):
    """The image base a PE file (the symbol file) is linked at."""
    data = path.read_bytes()[:4096]
    if data[:2] != b"MZ":
        raise DumpError(f"{path}: not a Windows program's symbol file")
    (pe,) = unpack("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise DumpError(f"{path}: no PE header")
    (magic,) = unpack("<H", data, pe + 24)
    if magic != 0x20B:
        raise DumpError(f"{path}: not a 64-bit program")
    (base,) = unpack("<Q", data, pe + 24 + 24)
    return base


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dump", type=pathlib.Path)
    parser.add_argument("symbols", type=pathlib.Path)
    parser.add_argument("--addr2line", default="x86_64-w64-mingw32-addr2line")
    args = parser.parse_args(argv[1:])
    try:
        data = args.dump.read_bytes()
        where = streams(data)
        thread, code, address = exception(data, where)
        print(f"exception {code:#010x} in thread {thread} at {address:#x}")
        loaded = modules(data, where)
        hit = [m for m in loaded if m[1] <= address < m[1] + m[2]]
        if not hit:
            raise DumpError("the address lies in no module of the dump")
        name, base, _, version = hit[0]
        module = name.replace("/", "\\").rsplit("\\", 1)[-1]
        offset = address - base
        print(f"module {module}" + (f" {version}" if version else "") + f", loaded at {base:#x}, offset {offset:#x}")
        program = args.symbols.name.removesuffix(".debug")
        if module.lower() != program.lower():
            raise DumpError(f"the crash is in {module}, not in {program}: {args.symbols.name} cannot read it")
        linked = image_base(args.symbols) + offset
        print(f"address in {args.symbols.name}: {linked:#x}")
    except (OSError, DumpError) as e:
        sys.exit(f"dump-address: {e}")
    sys.stdout.flush()
    return subprocess.run([args.addr2line, "-f", "-C", "-i", "-e", str(args.symbols), hex(linked)]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
