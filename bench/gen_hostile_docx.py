#!/usr/bin/env python3
"""Writes the hostile DOCX set of the DOCX memory benchmark into a folder, one file per case:

  baseline.docx      a small ordinary document (the host's baseline)
  tiny-elements.docx 250 MiB of empty paragraphs, a few hundred KB packed (a DOM of tens of
                     millions of nodes)
  attributes.docx    250 MiB of runs with a hundred attributes each
  long-text.docx     one text element of 250 MiB
  large-file.docx    2 GiB on disk: a stored media entry of 2 GiB beside a short document
  zip-bomb.docx      a document part that inflates to 1 GiB (over the 256 MiB cap)
  media-bomb.docx    a short document whose one picture inflates to 1 GiB
  entity-bomb.docx   a DOCTYPE of nested entities (a billion "lol"s if expanded)
  deep.docx          a million nested elements

usage: gen_hostile_docx.py FOLDER [--only NAME]
"""
import argparse
import os
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
        f'<w:document xmlns:w="{W}"><w:body>')
TAIL = "</w:body></w:document>"
CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org'
                 '/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>'
                 '</Types>')
MIB = 1 << 20


def paragraph(text):
    return f"<w:p><w:r><w:t>{text}</w:t></w:r></w:p>"


def write_entry(zf, name, pieces, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = method
    with zf.open(info, "w", force_zip64=True) as out:
        for piece in pieces:
            out.write(piece if isinstance(piece, bytes) else piece.encode())


def repeated(head, unit, total_bytes, tail):
    yield head
    block = unit * max(1, (1 * MIB) // len(unit))
    written = 0
    while written < total_bytes:
        yield block
        written += len(block)
    yield tail


def docx(path, document_pieces, extra=()):
    with zipfile.ZipFile(path, "w", allowZip64=True) as zf:
        write_entry(zf, "[Content_Types].xml", [CONTENT_TYPES])
        write_entry(zf, "word/document.xml", document_pieces)
        for name, pieces, method in extra:
            write_entry(zf, name, pieces, method)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--only")
    args = ap.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    runs = "".join(f' a{i}="{i}"' for i in range(100))
    short = paragraph("A short document.")
    lols = "".join(f'<!ENTITY lol{i} "{("&lol%d;" % (i - 1)) * 10 if i else "lol"}">' for i in range(10))
    cases = {
        "baseline": lambda: [HEAD, "".join(paragraph(f"Paragraph {i} of an ordinary letter.") for i in range(200)), TAIL],
        "tiny-elements": lambda: repeated(HEAD, "<w:p/>", 250 * MIB, TAIL),
        "attributes": lambda: repeated(HEAD + "<w:p>", f"<w:r{runs}/>", 250 * MIB, "</w:p>" + TAIL),
        "long-text": lambda: repeated(HEAD + "<w:p><w:r><w:t>", "lorem ipsum ", 250 * MIB, "</w:t></w:r></w:p>" + TAIL),
        "large-file": lambda: [HEAD, short, TAIL],
        "zip-bomb": lambda: repeated(HEAD + "<w:p><w:r><w:t>", " ", 1024 * MIB, "</w:t></w:r></w:p>" + TAIL),
        "media-bomb": lambda: [HEAD, paragraph("x"), TAIL],
        "entity-bomb": lambda: ['<?xml version="1.0"?><!DOCTYPE w:document [' + lols + "]>",
                                f'<w:document xmlns:w="{W}"><w:body>', paragraph("&lol9;"), TAIL],
        "deep": lambda: repeated(HEAD + "<w:p>", "<w:x>", 5 * MIB, "</w:p>" + TAIL),
    }
    extras = {
        "large-file": [("word/media/padding.bin", repeated(b"", b"\0" * 4096, 2048 * MIB, b""), zipfile.ZIP_STORED)],
        "media-bomb": [("word/media/image1.png", repeated(b"", b"\0" * 4096, 1024 * MIB, b""), zipfile.ZIP_DEFLATED)],
    }
    for name, pieces in cases.items():
        if args.only and name != args.only:
            continue
        docx(os.path.join(args.folder, name + ".docx"), pieces(), extras.get(name, ()))


if __name__ == "__main__":
    main()
