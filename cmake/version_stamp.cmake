# kovo_stamp_version(<target> <a.b.c.d> [COPY <file>])
#   Gives a Linux program the version resource its Windows counterpart carries: windres compiles a VERSIONINFO,
#   ld wraps it into a resource-only PE image and objcopy adds that as the section .rsrc_version, which the
#   module stand-in reads. With COPY the program stays as it is and a stamped copy without debug sections is
#   written to <file>.
find_program(KOVO_WINDRES i686-w64-mingw32-windres REQUIRED)
find_program(KOVO_PE_LD i686-w64-mingw32-ld REQUIRED)
find_program(KOVO_OBJCOPY objcopy REQUIRED)
function(kovo_stamp_version target version)
  cmake_parse_arguments(ARG "" "COPY" "" ${ARGN})
  string(REPLACE "." "," fields ${version})
  set(stem ${CMAKE_CURRENT_BINARY_DIR}/${target}-${version}-version)
  file(WRITE ${stem}.rc
    "1 VERSIONINFO\nFILEVERSION ${fields}\nPRODUCTVERSION ${fields}\nFILEOS 0x40004\nFILETYPE 1\nBEGIN\n"
    " BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904b0\"\n  BEGIN\n"
    "   VALUE \"FileVersion\", \"${version}\"\n   VALUE \"ProductVersion\", \"${version}\"\n  END\n END\n"
    " BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1200\n END\nEND\n")
  # A copy is a test fixture that only has to run: without its debug sections it copies and reads quickly.
  if(ARG_COPY)
    set(output ${ARG_COPY})
    set(strip --strip-debug)
  else()
    set(output $<TARGET_FILE:${target}>)
    set(strip "")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${KOVO_WINDRES} --preprocessor=cat -i ${stem}.rc -O coff -o ${stem}.o
    COMMAND ${KOVO_PE_LD} --dll -e 0 --no-insert-timestamp -o ${stem}.dll ${stem}.o
    COMMAND ${KOVO_OBJCOPY} ${strip} --remove-section .rsrc_version --add-section .rsrc_version=${stem}.dll
            --set-section-flags .rsrc_version=readonly $<TARGET_FILE:${target}> ${output}
    VERBATIM)
endfunction()
