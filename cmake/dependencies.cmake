# Third-party libraries, all from Debian's packages (scripts/install-deps installs them).
find_package(PkgConfig REQUIRED)
find_package(SQLite3 3.40 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(zstd CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(fmt REQUIRED)
find_package(qpdf CONFIG REQUIRED)
# qpdf 11: std::shared_ptr in its interfaces, no PointerHolder.
set_property(TARGET qpdf::libqpdf APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)
find_package(Threads REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(POPPLERCPP REQUIRED IMPORTED_TARGET poppler-cpp)
# The text output device itself (one interpretation of a page gives its text and its word boxes):
# poppler's own headers, from libpoppler-private-dev.
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler)
if(NOT EXISTS ${POPPLER_INCLUDEDIR}/poppler/TextOutputDev.h)
  message(FATAL_ERROR "poppler's TextOutputDev.h is missing: install libpoppler-private-dev")
endif()
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)  # launching handlers; no display needed
# Cover thumbnails of the e-book listings: image decoding and scaling only, no display needed.
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# Standalone Asio is header-only.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # fake peers in tests only
# Its listen queue of 5 overflows when a client opens eight connections at once on a busy
# machine, and a dropped connection request is sent again only after a second.
set_property(TARGET PkgConfig::HTTPLIB APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_LISTEN_BACKLOG=128)

# The headers alone of a library that the program opens when first used (platform/shared_library.hpp)
# instead of linking it: a process that never needs it starts without it and what it brings.
function(vl_headers_only name imported)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_DEFINITIONS>)
endfunction()
vl_headers_only(vl_curl_headers CURL::libcurl)
vl_headers_only(vl_zip_headers PkgConfig::LIBZIP)
vl_headers_only(vl_gio_headers PkgConfig::GIO)
vl_headers_only(vl_gdkpixbuf_headers PkgConfig::GDKPIXBUF)

# The command program and the conversion worker start once for each command of the user's road,
# and the loader mapping and relocating a dozen shared libraries was most of their start (7 of
# its 10 ms on the build machine). An executable whose VL_ARCHIVED_DEPENDENCIES property is on
# links these libraries' archives instead, as Debian ships them with the headers, into an
# executable that needs no relocation (vl_archived_dependencies); the C++ runtime, fmt and the
# libraries opened on first use stay shared. Every other target links the shared libraries (the
# window's web view brings its own SQLite and ICU, and it takes one copy of each).
# ARCHIVES: the archives' names in link order; SYSTEM: what they need of the system besides.
function(vl_dependency name shared)
  cmake_parse_arguments(A "" "" "ARCHIVES;SYSTEM" ${ARGN})
  add_library(${name} INTERFACE)
  set(archives)
  foreach(archive IN LISTS A_ARCHIVES)
    find_library(VL_ARCHIVE_${archive} NAMES lib${archive}.a NO_CACHE)
    if(NOT VL_ARCHIVE_${archive})
      # Without its archive the library is linked shared everywhere.
      target_link_libraries(${name} INTERFACE ${shared})
      return()
    endif()
    list(APPEND archives ${VL_ARCHIVE_${archive}})
  endforeach()
  set(archived $<BOOL:$<TARGET_PROPERTY:VL_ARCHIVED_DEPENDENCIES>>)
  foreach(library IN LISTS shared)
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  target_link_libraries(${name} INTERFACE "$<${archived}:${archives};${A_SYSTEM}>" "$<$<NOT:${archived}>:${shared}>")
endfunction()
vl_dependency(vl_dep_sqlite SQLite::SQLite3 ARCHIVES sqlite3 SYSTEM m ${CMAKE_DL_LIBS} Threads::Threads)
vl_dependency(vl_dep_zlib ZLIB::ZLIB ARCHIVES z)
vl_dependency(vl_dep_bzip2 BZip2::BZip2 ARCHIVES bz2)
vl_dependency(vl_dep_zstd zstd::libzstd_shared ARCHIVES zstd)
vl_dependency(vl_dep_crypto OpenSSL::Crypto ARCHIVES crypto SYSTEM ${CMAKE_DL_LIBS} Threads::Threads)
vl_dependency(vl_dep_icu "ICU::i18n;ICU::uc" ARCHIVES icui18n icuuc icudata SYSTEM m ${CMAKE_DL_LIBS} Threads::Threads)
vl_dependency(vl_dep_re2 PkgConfig::RE2 ARCHIVES re2 SYSTEM Threads::Threads)
vl_dependency(vl_dep_yaml PkgConfig::LIBYAML ARCHIVES yaml)
vl_dependency(vl_dep_gumbo PkgConfig::GUMBO ARCHIVES gumbo)
vl_dependency(vl_dep_freexl PkgConfig::FREEXL ARCHIVES freexl SYSTEM m)

# The archives for these executables, each at a fixed address.
function(vl_archived_dependencies)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES VL_ARCHIVED_DEPENDENCIES ON POSITION_INDEPENDENT_CODE OFF)
    target_link_options(${target} PRIVATE -no-pie)
  endforeach()
endfunction()
