"""What a PE file (a Windows .exe) holds, read from its headers: the sections by name and the
COFF symbol count. Enough to tell a stripped program from one with its debugging data."""
import pathlib
import struct


class PeFile:
    def __init__(self, path):
        self.data = pathlib.Path(path).read_bytes()
        data = self.data
        if data[:2] != b"MZ":
            raise ValueError(f"{path}: not an MZ file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        (_, count, _, symbols_at, self.symbol_count, optional_size, _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        # Names longer than 8 bytes are "/offset" into the string table after the symbols.
        strings_at = symbols_at + 18 * self.symbol_count
        self.sections = {}
        table = pe + 24 + optional_size
        for i in range(count):
            raw = data[table + 40 * i:table + 40 * i + 40]
            name = raw[:8].rstrip(b"\0").decode("ascii")
            if name.startswith("/"):
                start = strings_at + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("ascii")
            virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", raw, 8)
            self.sections[name] = {"address": address, "virtual_size": virtual_size,
                                   "bytes": data[raw_at:raw_at + min(raw_size, virtual_size or raw_size)]}

    def debug_sections(self):
        return sorted(name for name in self.sections if name.startswith(".debug_"))
