#!/usr/bin/env python3
"""Writes a HEIC grid image made of one coded tile, repeated.

    heif_grid.py TILE.heic ROWS COLUMNS OUT.heic [COPIES]

The primary image of TILE.heic (one coded image, as vips writes it) becomes
each of the grid's ROWS x COLUMNS tiles: every tile item is a hidden image
item with the tile's properties, and all of them point at the same coded
bytes, as a small file that makes a decoder decode many tiles would. The
canvas is the tiles' size times the grid's. With COPIES, the coded bytes
are the tile's repeated that many times, which the decoder reads as
further pictures.
"""
import struct
import sys


def boxes(data, start=0, end=None):
    """(type, payload start, payload end) of each box in data[start:end]."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at : at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8 : at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        yield kind.decode("latin-1"), at + header, at + size
        at += size


def child(data, start, end, kind):
    for found, s, e in boxes(data, start, end):
        if found == kind:
            return s, e
    raise SystemExit("no %s box" % kind)


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode()) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def read_tile(data):
    """The primary item's property boxes and its coded bytes."""
    meta_start, meta_end = child(data, 0, len(data), "meta")
    meta_start += 4
    pitm_s, _ = child(data, meta_start, meta_end, "pitm")
    version = data[pitm_s]
    primary = struct.unpack(">H" if version == 0 else ">I", data[pitm_s + 4 : pitm_s + (6 if version == 0 else 8)])[0]

    iprp_s, iprp_e = child(data, meta_start, meta_end, "iprp")
    ipco_s, ipco_e = child(data, iprp_s, iprp_e, "ipco")
    properties = [data[s - 8 : e] for _, s, e in boxes(data, ipco_s, ipco_e)]
    ipma_s, _ = child(data, iprp_s, iprp_e, "ipma")
    version, flags = data[ipma_s], int.from_bytes(data[ipma_s + 1 : ipma_s + 4], "big")
    at = ipma_s + 4
    count = struct.unpack(">I", data[at : at + 4])[0]
    at += 4
    wanted = []
    for _ in range(count):
        if version < 1:
            item = struct.unpack(">H", data[at : at + 2])[0]
            at += 2
        else:
            item = struct.unpack(">I", data[at : at + 4])[0]
            at += 4
        n = data[at]
        at += 1
        for _ in range(n):
            if flags & 1:
                value = struct.unpack(">H", data[at : at + 2])[0]
                at += 2
                index, essential = value & 0x7FFF, value >> 15
            else:
                index, essential = data[at] & 0x7F, data[at] >> 7
                at += 1
            if item == primary and index:
                wanted.append((properties[index - 1], essential))

    iloc_s, _ = child(data, meta_start, meta_end, "iloc")
    version = data[iloc_s]
    at = iloc_s + 4
    sizes = struct.unpack(">H", data[at : at + 2])[0]
    at += 2
    offset_size, length_size = sizes >> 12, (sizes >> 8) & 15
    base_size, index_size = (sizes >> 4) & 15, (sizes & 15 if version >= 1 else 0)

    def take(n):
        nonlocal at
        value = int.from_bytes(data[at : at + n], "big") if n else 0
        at += n
        return value

    coded = None
    for _ in range(take(2 if version < 2 else 4)):
        item = take(2 if version < 2 else 4)
        method = take(2) & 15 if version >= 1 else 0
        take(2)
        base = take(base_size)
        chunks = []
        for _ in range(take(2)):
            take(index_size)
            offset, length = take(offset_size), take(length_size)
            chunks.append(data[base + offset : base + offset + length])
        if item == primary:
            if method != 0:
                raise SystemExit("the tile's data is not in the file's body")
            coded = b"".join(chunks)
    return wanted, coded


def ispe(width, height):
    return full_box("ispe", 0, 0, struct.pack(">II", width, height))


def grid_file(tile_properties, coded, tile_width, tile_height, rows, columns):
    tiles = rows * columns
    grid_id = 1
    ids = list(range(2, tiles + 2))
    descriptor = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, tile_width * columns, tile_height * rows)
    properties = [p for p, _ in tile_properties] + [ispe(tile_width * columns, tile_height * rows)]
    tile_associations = b"".join(struct.pack(">B", (0x80 if essential else 0) | (i + 1)) for i, (_, essential) in enumerate(tile_properties))
    ipma = struct.pack(">I", tiles + 1)
    ipma += struct.pack(">HBB", grid_id, 1, len(properties))
    for item in ids:
        ipma += struct.pack(">HB", item, len(tile_properties)) + tile_associations
    infe = [full_box("infe", 2, 0, struct.pack(">HH4s", grid_id, 0, b"grid") + b"\0")]
    infe += [full_box("infe", 2, 1, struct.pack(">HH4s", item, 0, b"hvc1") + b"\0") for item in ids]
    iinf = full_box("iinf", 0, 0, struct.pack(">H", len(infe)) + b"".join(infe))
    iref = full_box("iref", 0, 0, box("dimg", struct.pack(">HH", grid_id, tiles) + b"".join(struct.pack(">H", i) for i in ids)))
    iprp = box("iprp", box("ipco", b"".join(properties)) + full_box("ipma", 0, 0, ipma))
    ftyp = box("ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")

    def meta(data_offset):
        iloc = struct.pack(">HH", 0x4400, tiles + 1)
        iloc += struct.pack(">HHHHII", grid_id, 1, 0, 1, 0, len(descriptor))
        for item in ids:
            iloc += struct.pack(">HHHHII", item, 0, 0, 1, data_offset, len(coded))
        return full_box(
            "meta",
            0,
            0,
            full_box("hdlr", 0, 0, struct.pack(">I4s", 0, b"pict") + bytes(12) + b"\0")
            + full_box("pitm", 0, 0, struct.pack(">H", grid_id))
            + full_box("iloc", 1, 0, iloc)
            + iinf
            + iref
            + iprp
            + box("idat", descriptor),
        )

    data_offset = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(data_offset) + box("mdat", coded)


def main():
    tile_path, rows, columns, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    copies = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    with open(tile_path, "rb") as f:
        data = f.read()
    properties, coded = read_tile(data)
    size = [p for p, _ in properties if p[4:8] == b"ispe"][0]
    width, height = struct.unpack(">II", size[12:20])
    with open(out, "wb") as f:
        f.write(grid_file(properties, coded * copies, width, height, rows, columns))


if __name__ == "__main__":
    main()
