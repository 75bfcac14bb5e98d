# What the Windows executable needs beyond the host's sources: libcurl (with
# Schannel, Windows' own TLS), uriparser and expat built from the pinned sources in
# third_party/, FFmpeg and x264 built from their pinned tarballs, zlib from
# Debian's MinGW package, Boost and nlohmann-json as the same headers the
# Linux build uses, and the executable's resources.
# Every library is linked statically: the zip holds TavrinIPTV.exe and text files, no DLL.

# Asio and the Windows headers: Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# MinGW's GCC 12 warns of overlapping copies in plain string concatenation
# (GCC bug 105329), a false alarm that -Werror would turn into a failure.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)

set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

function(tavrin_third_party_options)
  # Only what the relay client uses: HTTP(S) with gzip through Schannel.
  foreach(on HTTP_ONLY CURL_USE_SCHANNEL CURL_ZLIB CURL_DISABLE_INSTALL BUILD_STATIC_LIBS)
    set(${on} ON CACHE BOOL "" FORCE)
  endforeach()
  foreach(off BUILD_CURL_EXE BUILD_TESTING BUILD_EXAMPLES BUILD_LIBCURL_DOCS BUILD_MISC_DOCS
              ENABLE_CURL_MANUAL CURL_USE_LIBPSL CURL_USE_LIBSSH2 CURL_USE_LIBSSH CURL_BROTLI
              CURL_ZSTD USE_NGHTTP2 USE_LIBIDN2 USE_WIN32_IDN CURL_USE_PKGCONFIG
              CURL_ENABLE_EXPORT_TARGET PICKY_COMPILER CURL_LTO
              URIPARSER_SHARED_LIBS URIPARSER_BUILD_DOCS URIPARSER_BUILD_TESTS
              URIPARSER_BUILD_TOOLS URIPARSER_BUILD_WCHAR_T URIPARSER_ENABLE_INSTALL
              EXPAT_BUILD_TOOLS EXPAT_BUILD_EXAMPLES EXPAT_BUILD_TESTS EXPAT_SHARED_LIBS EXPAT_BUILD_DOCS
              EXPAT_BUILD_FUZZERS EXPAT_BUILD_PKGCONFIG EXPAT_ENABLE_INSTALL)
    set(${off} OFF CACHE BOOL "" FORCE)
  endforeach()
endfunction()
tavrin_third_party_options()
set(CMAKE_DISABLE_FIND_PACKAGE_Perl TRUE)  # curl would build its manual pages with it
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/curl ${CMAKE_BINARY_DIR}/third_party/curl EXCLUDE_FROM_ALL SYSTEM)
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/uriparser ${CMAKE_BINARY_DIR}/third_party/uriparser EXCLUDE_FROM_ALL SYSTEM)
add_subdirectory(${CMAKE_SOURCE_DIR}/third_party/expat ${CMAKE_BINARY_DIR}/third_party/expat EXCLUDE_FROM_ALL SYSTEM)

# Boost (Beast, Asio) and nlohmann-json are headers only and serve both
# targets; they are reached through a folder of their own so that the rest
# of Linux's /usr/include stays out of the Windows build.
set(TAVRIN_SHARED_HEADERS ${CMAKE_BINARY_DIR}/shared-headers)
file(MAKE_DIRECTORY ${TAVRIN_SHARED_HEADERS})
foreach(dir boost nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/install.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TAVRIN_SHARED_HEADERS}/${dir} SYMBOLIC)
endforeach()

# FFmpeg and x264 for the conversion: a cold build takes minutes, so
# tools/build-media-win.sh keeps it in a cache outside the build folder and
# names the folder here; a later configure finds it at once.
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tools/build-media-win.sh
  OUTPUT_VARIABLE TAVRIN_MEDIA_WIN OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE media_built)
if(NOT media_built EQUAL 0 OR NOT EXISTS ${TAVRIN_MEDIA_WIN}/.complete)
  message(FATAL_ERROR "FFmpeg and x264 for Windows could not be built (tools/build-media-win.sh, above)")
endif()
# Configured again when the recipe or the pinned sources change, or the cache was emptied.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRIN_MEDIA_WIN}/.complete
  ${CMAKE_SOURCE_DIR}/tools/build-media-win.sh
  ${CMAKE_SOURCE_DIR}/third_party/ffmpeg ${CMAKE_SOURCE_DIR}/third_party/x264)
add_library(tavrin_media INTERFACE)
target_include_directories(tavrin_media SYSTEM INTERFACE ${TAVRIN_MEDIA_WIN}/include)
# In the order each needs the next; bcrypt for libavutil's random seeds.
foreach(lib avformat avcodec x264 swscale swresample avutil)
  target_link_libraries(tavrin_media INTERFACE ${TAVRIN_MEDIA_WIN}/lib/lib${lib}.a)
endforeach()
target_link_libraries(tavrin_media INTERFACE bcrypt)

add_library(tavrin_deps INTERFACE)
target_include_directories(tavrin_deps SYSTEM INTERFACE ${TAVRIN_SHARED_HEADERS})
target_link_libraries(tavrin_deps INTERFACE CURL::libcurl_static uriparser::uriparser expat::expat ZLIB::ZLIB
  tavrin_media ws2_32 mswsock)
target_compile_definitions(tavrin_deps INTERFACE XML_STATIC)  # expat linked in, not a DLL

set(TAVRIN_WIN_DIR ${CMAKE_SOURCE_DIR}/cmake/windows)
configure_file(${TAVRIN_WIN_DIR}/tavrin.rc.in ${CMAKE_BINARY_DIR}/generated/tavrin.rc @ONLY)

# The executable as the viewer gets it: GUI subsystem (no console window),
# no DLL beside it, no symbols.
function(tavrin_windows_executable target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/tavrin.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/tavrin.rc PROPERTIES
    OBJECT_DEPENDS "${TAVRIN_WIN_DIR}/tavrin.ico;${TAVRIN_WIN_DIR}/tavrin.manifest")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME TavrinIPTV WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -static -s)
endfunction()
