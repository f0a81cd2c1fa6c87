# Xerces, SQLite and OpenSSL's libcrypto linked from their archives. Every run of setup needs them; as shared
# libraries the dynamic loader binds about seventeen thousand symbol references of theirs at every start (Xerces and
# libcrypto are built to bind all at load) and dirties their relocated pages, and Xerces' library pulls in curl
# with its 25 libraries. Linked in, only the parts the program reaches are kept and nothing is bound at start: a
# refused start runs 60% fewer instructions with 25 libraries instead of 54.
# The targets take the names the find modules give, so that the folders link them as before; the find modules
# see them made and leave them alone.
find_package(Threads REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

# kovo_static_import(<target> <archive file name> <header to find> <links...>)
function(kovo_static_import target archive header)
  string(MAKE_C_IDENTIFIER "KOVO_ARCHIVE_${archive}" variable)
  find_library(${variable} NAMES ${archive} REQUIRED)
  find_path(${variable}_INCLUDE NAMES ${header} REQUIRED)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${variable}}
    INTERFACE_INCLUDE_DIRECTORIES ${${variable}_INCLUDE}
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# Xerces' network accessor calls curl; xerces_curl_on_first_use (toolbox/) answers those calls and loads curl at
# the first fetch of a URL. Likewise xerces_icu_on_first_use loads ICU when Xerces first needs it, off the start,
# xerces_regex_classes_on_first_use builds its regular expressions' character classes as patterns name them, and
# xerces_schema_types_on_first_use builds XML Schema's built-in types when the first document is read; the calls they
# answer are Xerces' own, routed to them at the link.
kovo_static_import(XercesC::XercesC libxerces-c.a xercesc/util/PlatformUtils.hpp
                   xerces_curl_on_first_use xerces_icu_on_first_use xerces_regex_classes_on_first_use
                   xerces_schema_types_on_first_use Threads::Threads)
foreach(routed
        _ZN11xercesc_3_214XMLInitializer23initializeRangeTokenMapEv
        _ZN11xercesc_3_214XMLInitializer22terminateRangeTokenMapEv
        _ZN11xercesc_3_213RangeTokenMap8instanceEv
        _ZN11xercesc_3_214XMLInitializer27initializeRegularExpressionEv
        _ZN11xercesc_3_217RegularExpressionC1EPKDsS2_PNS_13MemoryManagerE
        _ZN11xercesc_3_217RegularExpressionC1EPKDsPNS_13MemoryManagerE
        _ZN11xercesc_3_217RegularExpressionC1EPKcS2_PNS_13MemoryManagerE
        _ZN11xercesc_3_217RegularExpressionC1EPKcPNS_13MemoryManagerE
        _ZN11xercesc_3_214XMLInitializer34initializeDatatypeValidatorFactoryEv
        _ZN11xercesc_3_214XMLInitializer31initializeGeneralAttributeCheckEv
        _ZN11xercesc_3_210XMLScannerC2EPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE
        _ZN11xercesc_3_210XMLScannerC2EPNS_18XMLDocumentHandlerEPNS_14DocTypeHandlerEPNS_16XMLEntityHandlerEPNS_16XMLErrorReporterEPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE)
  set_property(TARGET XercesC::XercesC APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--wrap=${routed}")
endforeach()
kovo_static_import(SQLite::SQLite3 libsqlite3.a sqlite3.h m ${CMAKE_DL_LIBS} Threads::Threads)
kovo_static_import(OpenSSL::Crypto libcrypto.a openssl/md5.h ${CMAKE_DL_LIBS} Threads::Threads)
