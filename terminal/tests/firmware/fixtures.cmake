# Firmware images that the terminal's tests load: ATmega16 programs with each kind of
# information block (avr-gcc, avr-objcopy) and an 8051 program (sdcc, packihx), built here.
set(fw_src ${CMAKE_CURRENT_SOURCE_DIR}/tests/firmware)
set(fw_out ${CMAKE_CURRENT_BINARY_DIR}/firmware_fixtures)
set(fw_fixtures)
foreach(kind 1 2)
  set(stem ${fw_out}/avr_kind${kind})
  add_custom_command(
    OUTPUT ${stem}.hex ${stem}.eep ${stem}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fw_out}
    COMMAND avr-gcc -mmcu=atmega16 -Os -DINFO_KIND=${kind} -o ${stem}.elf ${fw_src}/avr_image.c
    COMMAND avr-objcopy -O ihex -R .eeprom ${stem}.elf ${stem}.hex
    COMMAND avr-objcopy -O binary -R .eeprom ${stem}.elf ${stem}.bin
    COMMAND avr-objcopy -j .eeprom --change-section-lma .eeprom=0 -O ihex ${stem}.elf ${stem}.eep
    DEPENDS ${fw_src}/avr_image.c
    COMMENT "Building the ATmega16 test firmware (block kind ${kind})")
  list(APPEND fw_fixtures ${stem}.hex ${stem}.eep ${stem}.bin)
endforeach()
add_custom_command(
  OUTPUT ${fw_out}/c51.hex
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fw_out}/c51
  COMMAND sdcc -mmcs51 -o ${fw_out}/c51/c51.ihx ${fw_src}/c51_image.c
  COMMAND packihx ${fw_out}/c51/c51.ihx > ${fw_out}/c51.hex
  DEPENDS ${fw_src}/c51_image.c
  COMMENT "Building the 8051 test firmware")
list(APPEND fw_fixtures ${fw_out}/c51.hex)
add_custom_target(firmware_fixtures DEPENDS ${fw_fixtures})
