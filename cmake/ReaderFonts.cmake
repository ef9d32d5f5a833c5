# The reader's four font families come from Debian's font packages
# (scripts/setup installs them) and are copied with their licences into
# resources/reader/fonts/ when the build is configured, so the repository
# carries no font files and a fresh machine builds the same bundle.
# Each family name of the reader's style sheet is served by one open-licensed
# stand-in; Style.css names the files, QuirebookScript inlines them.
set(_reader_fonts_dir "${CMAKE_SOURCE_DIR}/resources/reader/fonts")
set(_reader_fonts
  # package | family | font files (Regular, Bold), separated by ","
  "fonts-crosextra-caladea|Andada|/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf,/usr/share/fonts/truetype/crosextra/Caladea-Bold.ttf"
  "fonts-lato|Lato|/usr/share/fonts/truetype/lato/Lato-Regular.ttf,/usr/share/fonts/truetype/lato/Lato-Bold.ttf"
  "fonts-ebgaramond|Lora|/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Regular.otf,/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Bold.otf"
  "fonts-cabin|Raleway|/usr/share/fonts/opentype/cabin/Cabin-Regular.otf,/usr/share/fonts/opentype/cabin/Cabin-Bold.otf")
file(MAKE_DIRECTORY "${_reader_fonts_dir}")
foreach(_entry IN LISTS _reader_fonts)
  string(REPLACE "|" ";" _parts "${_entry}")
  list(GET _parts 0 _package)
  list(GET _parts 1 _family)
  list(GET _parts 2 _files)
  string(REPLACE "," ";" _files "${_files}")
  set(_licence "/usr/share/doc/${_package}/copyright")
  foreach(_file IN LISTS _files _licence)
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "The reader's fonts need ${_package} (${_file} is missing): run scripts/setup")
    endif()
  endforeach()
  file(COPY ${_files} DESTINATION "${_reader_fonts_dir}")
  configure_file("${_licence}" "${_reader_fonts_dir}/LICENSE-${_family}-${_package}.txt" COPYONLY)
endforeach()
