# The shipped music folder <build>/music (found beside orvy-app as the
# program's own music): made at build time by make_music.cmake.
find_program(ORVY_FFMPEG ffmpeg)
if(ORVY_FFMPEG)
  set(ORVY_MUSIC_OUT ${PROJECT_BINARY_DIR}/music)
  add_custom_command(OUTPUT ${ORVY_MUSIC_OUT}/tracks.json
    COMMAND ${CMAKE_COMMAND} -DFFMPEG=${ORVY_FFMPEG} -DOUT=${ORVY_MUSIC_OUT}
            -P ${PROJECT_SOURCE_DIR}/cmake/make_music.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_music.cmake
    COMMENT "Making the shipped music")
  add_custom_target(orvy-music ALL DEPENDS ${ORVY_MUSIC_OUT}/tracks.json)
else()
  message(STATUS "ffmpeg not found: the build ships no music")
endif()
