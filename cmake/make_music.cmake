# Makes the music shipped with Orvy: a few short tracks synthesised with
# ffmpeg's audio sources (ours to give away), and the catalogue tracks.json
# that lists them. Run as: cmake -DFFMPEG=<ffmpeg> -DOUT=<folder> -P make_music.cmake
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${OUT})

# file | title | mood | seconds | aevalsrc expression (commas escaped for the filter)
set(TRACKS
  "bright-steps.ogg|Bright Steps|upbeat|40|0.3*sin(2*PI*(261.63*eq(mod(floor(t*4)\\,4)\\,0)+329.63*eq(mod(floor(t*4)\\,4)\\,1)+392*eq(mod(floor(t*4)\\,4)\\,2)+523.25*eq(mod(floor(t*4)\\,4)\\,3))*t)*exp(-6*mod(t\\,0.25))"
  "quiet-drive.ogg|Quiet Drive|calm|40|(0.16*sin(2*PI*220*t)+0.12*sin(2*PI*261.63*t)+0.12*sin(2*PI*329.63*t))*(0.7+0.3*sin(2*PI*0.25*t))"
  "low-tide.ogg|Low Tide|mellow|40|(0.25*sin(2*PI*110*t)+0.1*sin(2*PI*164.81*t+sin(2*PI*0.2*t)))*(0.6+0.4*sin(2*PI*0.125*t))"
)

set(listed "")
foreach(track ${TRACKS})
  string(REPLACE "|" ";" parts "${track}")
  list(GET parts 0 file)
  list(GET parts 1 title)
  list(GET parts 2 mood)
  list(GET parts 3 seconds)
  list(GET parts 4 expr)
  math(EXPR fade_at "${seconds} - 2")
  execute_process(
    COMMAND ${FFMPEG} -hide_banner -loglevel error -nostdin -y -f lavfi
            -i "aevalsrc=exprs='${expr}':s=44100:d=${seconds}"
            -af "afade=t=in:d=1,afade=t=out:st=${fade_at}:d=2" -c:a libvorbis -q:a 3 -f ogg ${OUT}/${file}.part
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make ${file}")
  endif()
  file(RENAME ${OUT}/${file}.part ${OUT}/${file})
  if(listed)
    string(APPEND listed ",\n")
  endif()
  string(APPEND listed "    {\"file\": \"${file}\", \"title\": \"${title}\", \"artist\": \"Orvy\", \"mood\": \"${mood}\", \"licence\": \"CC0 1.0\"}")
endforeach()

# The catalogue last, written aside and moved into place, so a folder with a
# catalogue always has every track it lists.
file(WRITE ${OUT}/tracks.json.part "{\n  \"tracks\": [\n${listed}\n  ]\n}\n")
file(RENAME ${OUT}/tracks.json.part ${OUT}/tracks.json)
