// Documents built in memory that make a reader hang, work for very long or OCR many pictures, and
// scans with no text layer: for tests that check indexing survives them. Builders that need an
// outside program or fail to build throw std::runtime_error.
#pragma once

#include <string>
#include <vector>

namespace quelvora::test_support {

// A PDF of a few KB: the page draws form F1 and each form Fk draws F(k+1) twice, `depth` forms deep
// (at least 1), the last showing a word in Helvetica; 2^(depth-1) draws of it. At depth 40
// poppler's text extraction does not end; at depth 3 it ends at once.
std::string make_form_bomb_pdf(int depth = 40);

// A PDF of about 1 MB whose page's content array names one FlateDecode stream five times, the
// stream inflating to 1 GiB of spaces: 5 GiB for a reader to inflate and parse.
std::string make_repeated_stream_pdf();

// An image-only PDF, like a scan: one US Letter page per element, each a single 200 dpi grey
// picture of its text (lines split at "\n") in DejaVu Sans, drawn by ImageMagick's convert; no text
// layer.
std::string make_scanned_pdf(const std::vector<std::string>& page_texts);

// A DOCX whose body is one short paragraph and that holds `count` copies of a 16x16 white PNG as
// word/media/image1.png to image<count>.png.
std::string make_docx_with_pictures(int count);

}  // namespace quelvora::test_support
