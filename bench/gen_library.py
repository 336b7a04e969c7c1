#!/usr/bin/env python3
"""Fills a library (made by the test host, so its schema is the app's own) with classified files
straight through SQLite: rows as indexing and classification leave them (text, category, cluster,
summary, entities, a 1,536-value embedding, dates) and their full-text entries.

usage: gen_library.py DB COUNT [--seed N]

The text is ~300 words of the system's word list (wamerican) with Zipf-like frequencies; the
embeddings are drawn from a pool of 64, which changes the file's size and layout little.
"""

import argparse
import json
import random
import sqlite3
import sys

WORD_LIST = "/usr/share/dict/american-english"
CATEGORIES = ["invoice", "bill", "contract", "tax_document", "bank_statement", "payroll", "report",
              "proposal", "employee_record", "presentation", "other"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("db")
    ap.add_argument("count", type=int)
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    with open(WORD_LIST, encoding="utf-8") as f:
        words = sorted({w.strip().lower() for w in f if w.strip().isascii() and w.strip().isalpha()})
    rnd.shuffle(words)
    weights = [1.0 / (rank + 1) for rank in range(len(words))]
    pool = [json.dumps([round(rnd.uniform(-0.1, 0.1), 6) for _ in range(1536)]) for _ in range(64)]
    db = sqlite3.connect(args.db)
    db.execute("PRAGMA journal_mode=WAL")
    rows = []
    for i in range(args.count):
        text = " ".join(rnd.choices(words, weights=weights, k=300))
        cat = CATEGORIES[i % len(CATEGORIES)]
        rows.append((f"/library/{i // 1000:03d}/doc{i:06d}.txt", f"doc{i:06d}.txt", "txt",
                     len(text), f"{rnd.getrandbits(256):064x}", text, cat, f"{cat}-acme-2024", 0.9,
                     f"A {cat} about {' '.join(text.split()[:8])}.",
                     json.dumps({"companies": ["Acme"], "people": [], "amounts": ["12.50"],
                                 "dates": ["2024-03-01"]}),
                     pool[i % len(pool)], "2024-03-01", "content"))
        if len(rows) == 5000 or i == args.count - 1:
            db.executemany(
                "INSERT INTO files(path, filename, extension, size_bytes, file_hash, extracted_text,"
                " category, cluster, confidence, summary, entities, embedding, document_date,"
                " date_source) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
            rows = []
    db.execute("DELETE FROM files_fts")
    db.execute("INSERT INTO files_fts(rowid, filename, extracted_text, summary, category) "
               "SELECT id, filename, extracted_text, summary, category FROM files WHERE is_hidden=0")
    db.commit()
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
