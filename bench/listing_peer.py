#!/usr/bin/env python3
"""The listing benchmark's library and its plain-script peer.
usage: listing_peer.py fill DB FILES DIMS TEXT_CHARS
         adds FILES classified files (30% invoices) under /home/bench/Documents, each with a
         stored text of TEXT_CHARS characters and an embedding of DIMS numbers ("[]" for 0)
       listing_peer.py dump DB OUT [CATEGORY]
         reads the rows "show all invoices" answers (visible, the category by lower-cased
         equality, newest indexed first) with sqlite3 and writes them to OUT as the test host
         answers them (the first 100, without the embedding and with the text cut to 200
         characters, and the number found); prints milliseconds and bytes"""
import json
import sqlite3
import sys
import time

COLUMNS = ["id", "path", "filename", "extension", "size_bytes", "file_hash", "extracted_text",
           "category", "cluster", "confidence", "summary", "entities", "embedding",
           "document_date", "date_source", "indexed_at", "modified_at", "is_hidden"]
PAGE = 100
PREVIEW_CHARS = 200


def fill(db, files, dims, text_chars):
    text = ("invoice total amount due contract party report " * (text_chars // 48 + 1))[:text_chars]
    embedding = "[" + ",".join(f"{(i % 200) / 1000 - 0.1:.6f}" for i in range(dims)) + "]"
    con = sqlite3.connect(db)
    # Ten categories in turn, three of them invoices: 30%.
    con.execute("""
WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?1)
INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text, category,
  cluster, confidence, summary, entities, embedding, document_date, date_source, indexed_at,
  modified_at, is_hidden)
SELECT '/home/bench/Documents/doc-' || printf('%06d', n) || '.pdf',
  'doc-' || printf('%06d', n) || '.pdf', 'pdf', 1000 + n * 37, printf('%064d', n), ?2,
  CASE WHEN n % 10 < 3 THEN 'invoice' WHEN n % 10 < 6 THEN 'contract' WHEN n % 10 < 8
    THEN 'report' ELSE 'other' END,
  'cluster ' || (n % 17), 0.5 + (n % 50) / 100.0, 'Summary of document ' || n,
  '{"vendor":"Vendor ' || (n % 40) || '","total_amount":null,"currency":null,"dates":[],'
    || '"invoice_number":"INV-' || n || '","contract_parties":[]}',
  ?3, '2024-02-' || printf('%02d', n % 28 + 1), 'content',
  datetime('2024-01-01 00:00:00', '+' || n || ' seconds'),
  datetime('2024-01-01 00:00:00', '+' || n || ' seconds'), 0
FROM seq""", (files, text, embedding))
    con.commit()
    con.close()


def dump(db, out, category):
    began = time.perf_counter()
    con = sqlite3.connect(db)
    sql = ("SELECT " + ", ".join(COLUMNS) + " FROM files WHERE is_hidden = 0 "
           "AND lower(category) = lower(?1) ORDER BY indexed_at DESC")
    hits = []
    total = 0
    for row in con.execute(sql, (category,)):
        total += 1
        if len(hits) == PAGE:
            continue
        record = dict(zip(COLUMNS, row))
        record["is_hidden"] = bool(record["is_hidden"])
        record["embedding"] = None
        if record["extracted_text"] is not None:
            record["extracted_text"] = record["extracted_text"][:PREVIEW_CHARS]
        hits.append({"file": record, "score": 0.8, "match_reasons": ["keyword match"]})
    answer = {"results": hits, "total": total}
    text = '{"ok":true,"value":' + json.dumps(answer, separators=(",", ":"), ensure_ascii=False) + "}"
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    took = time.perf_counter() - began
    con.close()
    print(f"{took * 1000:.1f} {len(text.encode())}", flush=True)


def main():
    if sys.argv[1] == "fill":
        fill(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        dump(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "invoice")


if __name__ == "__main__":
    main()
