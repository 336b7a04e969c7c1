#!/usr/bin/env python3
"""The plain-script peer of the file list: read every row of `files` with sqlite3 and json.dumps
them as a compact array of objects with the 18 keys, newest first.
usage: get_files_peer.py DB RUNS; prints one line per run: milliseconds, bytes written and the
script's peak memory so far (KiB)."""
import json
import resource
import sqlite3
import sys
import time

COLUMNS = ["id", "path", "filename", "extension", "size_bytes", "file_hash", "extracted_text",
           "category", "cluster", "confidence", "summary", "entities", "embedding",
           "document_date", "date_source", "indexed_at", "modified_at", "is_hidden"]
SQL = "SELECT " + ", ".join(COLUMNS) + " FROM files ORDER BY indexed_at DESC"


def main():
    db, runs = sys.argv[1], int(sys.argv[2])
    for _ in range(runs):
        began = time.perf_counter()
        con = sqlite3.connect(db)
        records = []
        for row in con.execute(SQL):
            record = dict(zip(COLUMNS, row))
            record["is_hidden"] = bool(record["is_hidden"])
            records.append(record)
        text = json.dumps(records, separators=(",", ":"), ensure_ascii=False)
        took = time.perf_counter() - began
        con.close()
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(f"{took * 1000:.1f} {len(text.encode())} {peak}", flush=True)


if __name__ == "__main__":
    main()
