# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_file.cmake: the bytes of INPUT as ProgramResourceImage().
# The image is aligned as a file read into memory would be: its resources are read where they lie.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}.\n#include \"resources/program_resources.h\"\n\n"
  "namespace kovo_resources {\nnamespace {\nalignas(16) const unsigned char kImage[${size}] = {\n${bytes}\n};\n}  // namespace\n\n"
  "std::span<const unsigned char> ProgramResourceImage() { return kImage; }\n\n}  // namespace kovo_resources\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
