// Small PDF files written by hand for extraction tests.
#pragma once

#include <string>
#include <vector>

namespace quelvora::test_support {

// A PDF file of `objects`, numbered from 1 in the order given (the first is the catalog), with
// its cross-reference table; `trailer_extra` goes into the trailer dictionary.
std::string assemble_pdf(const std::vector<std::string>& objects,
                         const std::string& trailer_extra = "");
// A stream object of `data`, with `dict_extra` (such as " /Filter /FlateDecode") in its dictionary.
std::string pdf_stream(const std::string& data, const std::string& dict_extra = "");

// One page per element, each showing its text in Helvetica (lines split at "\n").
std::string make_text_pdf(const std::vector<std::string>& pages);

// One page drawn with a Type0 font in the Identity-H encoding whose glyph codes are 1 to 26 for
// "a" to "z" (other characters are left out). With `to_unicode` the font carries a ToUnicode map
// that decodes them; without it the codes have no meaning.
std::string make_identity_h_pdf(const std::string& lowercase_text, bool to_unicode);

// One page drawn with the non-embedded Japanese font Ryumin-Light through the predefined CMap
// UniJIS-UCS2-H (codes are UCS-2), without a ToUnicode map: only the reader's own CMap data can
// decode it. `text` is UTF-8 of characters in the Basic Multilingual Plane.
std::string make_cjk_cmap_pdf(const std::string& text);

// One page that shows only a grey picture: no text layer, like a scan.
std::string make_image_only_pdf();

// A text PDF protected by a user password that is not empty.
std::string make_encrypted_pdf();

}  // namespace quelvora::test_support
