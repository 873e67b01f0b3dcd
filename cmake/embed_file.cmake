# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=function -P embed_file.cmake
# Writes a C++ source that defines std::string_view vocalyse::NAME() returning
# the bytes of INPUT (kept as an array of bytes, so that any text stands).
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Made by cmake/embed_file.cmake from ${INPUT}: do not edit.\n#include <string_view>\n\nnamespace vocalyse {\nnamespace {\nconstexpr unsigned char bytes[] = {\n${bytes}0};\n}  // namespace\n\nstd::string_view ${NAME}() { return {reinterpret_cast<const char*>(bytes), ${length}}; }\n\n}  // namespace vocalyse\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
