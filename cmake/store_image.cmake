# kovo_store_image(<library> <store>): a new <store> is written from an image of its build's bytes, taken from that
# very build when the program is built (platform/win32/store_image.h), so the image never drifts from the schema.
# store_image_maker/<store>_image_maker.cpp in the calling folder makes it; every user of <library> links the image
# but that maker, which builds without it.
function(kovo_store_image library store)
  set(maker ${store}_image_maker)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${store}_image.cpp)
  string(TOUPPER "KOVO_MAKES_${store}_IMAGE" makes)
  add_executable(${maker} store_image_maker/${maker}.cpp)
  target_link_libraries(${maker} PRIVATE store_image_source ${library})
  set_target_properties(${maker} PROPERTIES ${makes} ON)
  add_custom_command(OUTPUT ${source} COMMAND ${maker} ${source} DEPENDS ${maker} VERBATIM)
  add_library(${store}_image STATIC ${source})
  target_include_directories(${store}_image PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${library} INTERFACE "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:${makes}>>>:${store}_image>")
endfunction()
