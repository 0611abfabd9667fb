# Third-party libraries as this machine (Debian 12) provides them; see ../shared/DEPENDENCIES.md.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(zstd CONFIG REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(pugixml CONFIG REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(Boost 1.74 CONFIG REQUIRED)
find_package(msgpack CONFIG REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LUCENE REQUIRED IMPORTED_TARGET liblucene++)

if(ORV_TESTS OR ORV_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ORV_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Lucene++ as one target; include its individual headers only, never LuceneHeaders.h.
add_library(orv_dep_lucene INTERFACE)
target_include_directories(orv_dep_lucene SYSTEM INTERFACE ${LUCENE_INCLUDE_DIRS})
target_link_libraries(orv_dep_lucene INTERFACE PkgConfig::LUCENE Boost::headers Threads::Threads)

# msgpack-cxx without Boost (half the headers).
add_library(orv_dep_msgpack INTERFACE)
target_link_libraries(orv_dep_msgpack INTERFACE msgpackc-cxx)
target_compile_definitions(orv_dep_msgpack INTERFACE MSGPACK_NO_BOOST)

# Standalone asio (header only).
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(orv_dep_asio INTERFACE)
target_include_directories(orv_dep_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_link_libraries(orv_dep_asio INTERFACE Threads::Threads)
target_compile_definitions(orv_dep_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1>)
target_compile_options(orv_dep_asio INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

add_library(orv_dep_openssl INTERFACE)
target_link_libraries(orv_dep_openssl INTERFACE OpenSSL::Crypto OpenSSL::SSL)
target_compile_definitions(orv_dep_openssl INTERFACE OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)
