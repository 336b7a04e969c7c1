# Writes a C++ source holding every listed front-end file as a byte array (see
# src/platform/assets.h). Run as: cmake -DUI_DIR=... -DLIST=... -DOUT=... -P embed_assets.cmake
file(STRINGS "${LIST}" files)
set(arrays "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  if(rel STREQUAL "")
    continue()
  endif()
  # "url|source|from|to": a file served under another path, with one text rewritten.
  string(REPLACE "|" ";" parts "${rel}")
  list(LENGTH parts n)
  if(n EQUAL 4)
    list(GET parts 0 rel)
    list(GET parts 1 src)
    list(GET parts 2 from)
    list(GET parts 3 to)
    file(READ "${UI_DIR}/${src}" content)
    if(NOT from STREQUAL "-")
      string(FIND "${content}" "${from}" found)
      if(found EQUAL -1)
        message(FATAL_ERROR "${src} no longer contains ${from}")
      endif()
      string(REPLACE "${from}" "${to}" content "${content}")
    endif()
    file(WRITE "${OUT}.vendor" "${content}")
    file(READ "${OUT}.vendor" hex HEX)
    file(REMOVE "${OUT}.vendor")
  else()
    file(READ "${UI_DIR}/${rel}" hex HEX)
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks keep the generated file readable for compilers and diff tools alike.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(REPLACE "\\" "\\\\" c_path "${rel}")
  string(REPLACE "\"" "\\\"" c_path "${c_path}")
  string(APPEND arrays "// ${c_path}\nconst unsigned char kFile${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${c_path}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(source "// Generated from ui/ by cmake/embed_assets.cmake; do not edit.
#include \"platform/assets.h\"

namespace quelvora::platform::detail {
namespace {
${arrays}}  // namespace

const EmbeddedFile kEmbeddedFiles[] = {
${table}    {nullptr, nullptr, 0},
};

}  // namespace quelvora::platform::detail
")
file(WRITE "${OUT}.tmp" "${source}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
