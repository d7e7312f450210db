# Writes the page-file table (run by brimvale_pack_ui with -P).
# Inputs: OUT, UI_DIR, PACKED_DIR, KEYS (";"-list of "/<path>").
set(body "")
set(rows "")
set(i 0)
foreach(key IN LISTS KEYS)
  string(SUBSTRING "${key}" 1 -1 rel)
  file(READ "${PACKED_DIR}/${rel}.br" hex HEX)
  file(SIZE "${UI_DIR}/${rel}" plain)
  string(LENGTH "${hex}" hex_len)
  math(EXPR stored "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 16 bytes so the generated file stays readable
  # (CMake's regular expressions have no {n} repeat).
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n  " bytes "${bytes}")
  string(APPEND body "const unsigned char file_${i}[] = {\n  ${bytes}\n};\n")
  string(APPEND rows "    {\"${key}\", {file_${i}, ${stored}}, ${plain}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated at build time from ui/; do not edit.\n"
"#include \"platform/assets.hpp\"\n\n"
"namespace brimvale {\nnamespace {\n\n${body}\n"
"const PageFile table[] = {\n${rows}};\n\n}  // namespace\n\n"
"std::span<const PageFile> page_files() { return table; }\n\n}  // namespace brimvale\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
