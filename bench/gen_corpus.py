#!/usr/bin/env python3
"""Writes the indexing benchmark's corpus: small TXT files, text PDFs of 1-5 pages, DOCX files and
PNG pictures of rendered text, one sub-folder per type.

usage: gen_corpus.py OUT_DIR [--scale F] [--seed N] [--only KIND --count N]

--scale multiplies every count (2,000 TXT, 300 PDF, 200 DOCX, 50 PNG at 1.0); --only writes just
one kind, --count of them. The words are those of a real language (the system's word list, from
the Debian package wamerican) drawn with Zipf-like frequencies, so the vocabulary is as varied as
in ordinary text. The PDFs are written by hand (Helvetica, WinAnsi), the DOCX files with zipfile,
the PNGs with ImageMagick's `convert`. The same seed gives the same files.
"""

import argparse
import os
import random
import subprocess
import sys
import zipfile
from concurrent.futures import ThreadPoolExecutor

WORD_LIST = "/usr/share/dict/american-english"


def load_words():
    with open(WORD_LIST, encoding="utf-8") as f:
        words = sorted({w.strip().lower() for w in f if w.strip().isascii() and w.strip().isalpha()})
    random.Random("word-ranks").shuffle(words)  # the list is alphabetical: ranks at random
    return words


WORDS = load_words()
# Zipf-like: the word of rank r is drawn with weight 1 / (r + 10).
CUM_WEIGHTS = []
_total = 0.0
for _rank in range(len(WORDS)):
    _total += 1.0 / (_rank + 10)
    CUM_WEIGHTS.append(_total)

COUNTS = {"txt": 2000, "pdf": 300, "docx": 200, "png": 50}
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def sentence(rng, n_words):
    words = rng.choices(WORDS, cum_weights=CUM_WEIGHTS, k=n_words)
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def some_date(rng):
    return f"{rng.randint(1, 28):02d}.{rng.randint(1, 12):02d}.{rng.randint(2000, 2024)}"


def lines_of_text(rng, n_lines):
    lines = [f"Document {rng.randint(1000, 99999)} dated {some_date(rng)}"]
    lines += [sentence(rng, rng.randint(6, 12)) for _ in range(n_lines - 1)]
    return lines


def write_txt(path, rng):
    text = "\n".join(lines_of_text(rng, rng.randint(8, 40))) + "\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def pdf_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def write_pdf(path, rng):
    """A PDF 1.4 file with one Helvetica text page per entry and a correct cross-reference table."""
    n_pages = rng.randint(1, 5)
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    }
    kids = []
    next_id = 4
    for _ in range(n_pages):
        page_id, content_id = next_id, next_id + 1
        next_id += 2
        kids.append(f"{page_id} 0 R")
        ops = ["BT", "/F1 11 Tf", "14 TL", "72 740 Td"]
        for line in lines_of_text(rng, rng.randint(20, 45)):
            ops.append(pdf_string(line) + " Tj T*")
        ops.append("ET")
        stream = "\n".join(ops).encode("latin-1")
        objects[content_id] = (
            b"<< /Length " + str(len(stream)).encode() + b" >>\nstream\n" + stream + b"\nendstream"
        )
        objects[page_id] = (
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
            f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content_id} 0 R >>"
        ).encode()
    objects[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {n_pages} >>".encode()

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for obj_id in sorted(objects):
        offsets[obj_id] = len(out)
        out += f"{obj_id} 0 obj\n".encode() + objects[obj_id] + b"\nendobj\n"
    xref_at = len(out)
    size = max(objects) + 1
    out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
    for obj_id in range(1, size):
        out += f"{offsets[obj_id]:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref_at}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
)
ROOT_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships/officeDocument" Target="word/document.xml"/></Relationships>'
)
W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def write_docx(path, rng):
    paragraphs = []
    for line in lines_of_text(rng, rng.randint(10, 60)):
        words = line.split(" ")
        cut = rng.randint(1, len(words))
        runs = [" ".join(words[:cut]), " ".join(words[cut:])]
        paragraphs.append(
            "<w:p>"
            + "".join(f'<w:r><w:t xml:space="preserve">{r}</w:t></w:r>' for r in runs if r)
            + "</w:p>"
        )
    document = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<w:document xmlns:w="{W_NS}"><w:body>{"".join(paragraphs)}</w:body></w:document>'
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("word/document.xml", document)


def png_command(path, rng):
    text = "\n".join(lines_of_text(rng, rng.randint(4, 9)))
    return [
        "convert", "-size", "1400x420", "xc:white", "-font", FONT, "-pointsize", "26",
        "-fill", "black", "-annotate", "+40+50", text, "-colorspace", "Gray", path,
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=5)
    parser.add_argument("--only", choices=sorted(COUNTS))
    parser.add_argument("--count", type=int)
    args = parser.parse_args()
    counts = {args.only: args.count} if args.only else COUNTS

    writers = {"txt": write_txt, "pdf": write_pdf, "docx": write_docx}
    png_jobs = []
    for kind, count in counts.items():
        folder = os.path.join(args.out_dir, kind)
        os.makedirs(folder, exist_ok=True)
        rng = random.Random(f"{args.seed}-{kind}")
        n = count if args.only else max(1, round(count * args.scale))
        for i in range(n):
            path = os.path.join(folder, f"{kind}_{i:05d}.{kind}")
            if kind == "png":
                png_jobs.append(png_command(path, rng))
            else:
                writers[kind](path, rng)
    with ThreadPoolExecutor(max_workers=4) as pool:
        for result in pool.map(lambda cmd: subprocess.run(cmd, capture_output=True), png_jobs):
            if result.returncode != 0:
                sys.exit("convert failed: " + result.stderr.decode(errors="replace"))


if __name__ == "__main__":
    main()
