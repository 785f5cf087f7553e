#!/usr/bin/python3
"""Writes a tar archive for the updater's tests from a JSON list of entries (Python's own
tarfile, independent of the program's reader).

    make_archive.py OUT.tar.gz < entries.json

Each entry: {"name": "...", "type": "file"|"dir"|"symlink"|"hardlink"|"fifo"|"chr",
"data": "text" (file), "mode": 0o755 (optional), "target": "..." (links)}.
"""
import io
import json
import sys
import tarfile

TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE}

out = sys.argv[1]
mode = "w:gz" if out.endswith(".gz") else "w"
with tarfile.open(out, mode, format=tarfile.PAX_FORMAT) as tar:
    for e in json.load(sys.stdin):
        info = tarfile.TarInfo(e["name"])
        info.type = TYPES[e.get("type", "file")]
        info.mode = e.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
        info.mtime = 1700000000
        if "target" in e:
            info.linkname = e["target"]
        if info.type == tarfile.CHRTYPE:
            info.devmajor, info.devminor = 1, 3
        data = e.get("data", "").encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        else:
            tar.addfile(info)
