#!/usr/bin/env python3
"""The floor of TXT indexing in SQLite: reads and hashes each file of a folder and inserts its row
and full-text entry into a fresh library, all in one transaction. Prints the seconds that work
took (the interpreter's start and the folder listing are outside the window).

usage: txt_floor.py FOLDER DB_PATH
"""

import hashlib
import os
import sqlite3
import sys
import time
from datetime import datetime, timezone


def main():
    folder, db_path = sys.argv[1], sys.argv[2]
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".txt"))
    conn = sqlite3.connect(db_path, isolation_level=None)
    conn.executescript(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE,"
        " filename TEXT NOT NULL, extension TEXT, size_bytes INTEGER, file_hash TEXT,"
        " extracted_text TEXT, modified_at TEXT, indexed_at TEXT);"
        "CREATE VIRTUAL TABLE files_fts USING fts5(filename, extracted_text, summary, category);"
    )
    start = time.perf_counter()
    conn.execute("BEGIN")
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        st = os.stat(path)
        digest = hashlib.sha256(data).hexdigest()
        text = data.decode("utf-8", errors="replace")
        modified = datetime.fromtimestamp(int(st.st_mtime), timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
        now = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
        name = os.path.basename(path)
        cur = conn.execute(
            "INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text,"
            " modified_at, indexed_at) VALUES (?, ?, 'txt', ?, ?, ?, ?, ?)",
            (path, name, st.st_size, digest, text, modified, now),
        )
        conn.execute(
            "INSERT INTO files_fts (rowid, filename, extracted_text, summary, category)"
            " VALUES (?, ?, ?, NULL, NULL)",
            (cur.lastrowid, name, text),
        )
    conn.execute("COMMIT")
    print(f"{time.perf_counter() - start:.6f}")


if __name__ == "__main__":
    main()
